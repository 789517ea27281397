// The bot asks the user to do something on its computer: take over, say done, or skip.
import type { WorkspaceSession } from "../core/session/types";
import { ShotImage } from "./ShotImage";
import type { ComputerModel } from "./useComputer";

interface Props {
  session: WorkspaceSession;
  m: ComputerModel;
  onTakeOver: () => void;
  onError: (e: unknown) => void;
}

export function HandoffCard({ session, m, onTakeOver, onError }: Props) {
  const { t, screen } = m;
  const h = screen?.handoff;
  if (h?.status !== "waiting") return null;
  const shot = h.snapshotUrl || screen?.screenshotUrl;
  const skip = () => void m.act("handoff", { action: "dismiss" }).catch(onError);
  return (
    <section className="pc-card" aria-label={t.handoff.title}>
      <header className="pc-card__head">
        <strong>{t.handoff.title}</strong>
        <span className="pc-pill pc-pill--warn">{t.handoff.needsYou}</span>
      </header>
      {h.instruction && <p>{h.instruction}</p>}
      {shot && (
        <button type="button" className="pc-card__shot" aria-label={t.takeOver} onClick={onTakeOver}>
          <ShotImage src={shot} alt={t.handoff.title} apiBase={session.apiBase} />
        </button>
      )}
      <div className="pc-actions">
        <button type="button" className="ds-btn ds-btn--sm ds-btn--primary" onClick={onTakeOver}>
          {t.takeOver}
        </button>
        <button type="button" className="ds-btn ds-btn--sm" onClick={() => void m.handBack()}>
          {t.handoff.done}
        </button>
        <button type="button" className="ds-btn ds-btn--sm ds-btn--ghost" onClick={skip}>
          {t.handoff.skip}
        </button>
      </div>
    </section>
  );
}
