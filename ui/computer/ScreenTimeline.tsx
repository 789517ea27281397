// What the bot planned and did on its computer: the plan, then the steps (or the log).
import type { Screen } from "../core/api/generated/contract";
import type { ComputerTexts } from "../i18n/computer";
import { durationTag, stepTone } from "./rules";

export function ScreenTimeline({ screen, t }: { screen: Screen | null; t: ComputerTexts }) {
  const plan = screen?.plan ?? [];
  const steps = screen?.steps ?? [];
  const lines = screen?.lines ?? [];
  return (
    <>
      {plan.length > 0 && (
        <section className="pc-section" aria-label={t.plan}>
          <h4>{t.plan}</h4>
          <ol className="pc-plan">
            {plan.map((p, i) => (
              <li key={i}>{p}</li>
            ))}
          </ol>
        </section>
      )}
      {steps.length > 0 ? (
        <section className="pc-section" aria-label={t.timeline}>
          <h4>{t.timeline}</h4>
          <ul className="pc-steps">
            {steps.map((s, i) => {
              const tone = stepTone(s.status);
              const took = durationTag(s.detail);
              return (
                <li key={s.id ?? i} className="pc-step">
                  <span className="pc-dot" data-tone={tone} aria-hidden="true" />
                  <span className="pc-step__title">{s.title}</span>
                  {s.status === "stopped" && <span className="pc-tag">{t.stopped}</span>}
                  {took && <span className="pc-tag">{took}</span>}
                  {s.detail !== undefined && s.detail !== null && typeof s.detail !== "number" && (
                    <span className="pc-step__detail">{String(s.detail)}</span>
                  )}
                </li>
              );
            })}
          </ul>
        </section>
      ) : (
        lines.length > 0 && (
          <section className="pc-section" aria-label={t.activity}>
            <h4>{t.activity}</h4>
            <ul className="pc-lines">
              {lines.map((l, i) => (
                <li key={i}>{l}</li>
              ))}
            </ul>
          </section>
        )
      )}
    </>
  );
}
