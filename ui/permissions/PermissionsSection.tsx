// The account preferences' computer permissions: each one's state, a way to ask,
// and the guide again.
import { desktopRuntime } from "../core/bridge/bridge";
import { useOptionalSession } from "../core/session/context";
import type { Lang } from "../i18n";
import { computerTexts } from "../i18n/computer";
import { granted, GUIDE_OPEN_EVENT, permissionsVisible } from "./rules";
import { useMicrophone, usePermissionState } from "./usePermissionState";
import "./permissions.css";

export default function PermissionsSection({ lang }: { lang?: Lang }) {
  const sessionLang = useOptionalSession()?.lang;
  const t = computerTexts((lang ?? sessionLang) === "zh" ? "zh" : "en").permissions;
  const perm = usePermissionState();
  const { mic, askMic } = useMicrophone();
  const status = perm.status;
  if (!desktopRuntime() || !permissionsVisible(status)) return null;
  const asking = perm.busy !== null;
  const micState =
    mic === "granted" ? t.states.allowed : mic === "denied" ? t.states.denied : mic === "pending" ? t.states.waiting : t.states.notAllowed;
  return (
    <section className="perm-section" aria-label={t.sectionTitle}>
      <header className="perm-section__head">
        <span>
          <strong>{t.sectionTitle}</strong>
          <span className="perm-note">{t.sectionText}</span>
        </span>
        <button type="button" className="ds-btn ds-btn--sm" disabled={asking} onClick={() => void perm.refresh()}>
          {t.refresh}
        </button>
      </header>
      <ul className="perm-rows">
        {(["screen", "accessibility", "full_disk"] as const).map((k) => {
          const ok = granted(status, k);
          return (
            <li key={k} className="perm-row">
              <span className="perm-row__text">
                <strong>{t.sectionRows[k][0]}</strong>
                <span>{t.sectionRows[k][1]}</span>
              </span>
              <span className="perm-state">{ok ? t.states.allowed : t.states.notAllowed}</span>
              {!ok && (
                <button type="button" className="ds-btn ds-btn--sm" disabled={asking} onClick={() => void perm.ask(k)}>
                  {perm.busy === k ? t.waiting : t.openSettingsButton}
                </button>
              )}
            </li>
          );
        })}
        <li className="perm-row">
          <span className="perm-row__text">
            <strong>{t.sectionRows.microphone[0]}</strong>
            <span>{t.sectionRows.microphone[1]}</span>
          </span>
          <span className="perm-state">{micState}</span>
          {mic !== "granted" && (
            <button type="button" className="ds-btn ds-btn--sm" disabled={mic === "pending"} onClick={() => void askMic()}>
              {t.allowMic}
            </button>
          )}
        </li>
      </ul>
      {perm.error && <p className="perm-error" role="alert">{t.sectionError}</p>}
      <button type="button" className="ds-btn ds-btn--sm ds-btn--ghost" onClick={() => window.dispatchEvent(new Event(GUIDE_OPEN_EVENT))}>
        {t.review}
      </button>
    </section>
  );
}
