// The pane's 16:10 preview of the computer: connecting, unreachable after 20 s,
// the last screenshot, or the empty desktop.
import type { WorkspaceSession } from "../core/session/types";
import { fill } from "../i18n/computer";
import { CONNECT_TIMEOUT_MS, osNameOf, previewState, previewWaiting } from "./rules";
import { ShotImage } from "./ShotImage";
import type { ComputerModel } from "./useComputer";
import { useTimedOut } from "./useTimedOut";

export function Preview({ session, m, onOpen }: { session: WorkspaceSession; m: ComputerModel; onOpen: () => void }) {
  const { t, screen } = m;
  const input = {
    entering: m.entering,
    phase: screen?.computerPhase,
    working: screen?.working,
    screenshotUrl: screen?.screenshotUrl,
    vncUrl: screen?.vncUrl,
  };
  const timedOut = useTimedOut(previewWaiting(input), CONNECT_TIMEOUT_MS);
  const state = previewState({ ...input, timedOut });
  const os = osNameOf(screen);
  const title = (session.lang === "zh" ? screen?.titleZh || screen?.title : screen?.title) ?? "";
  return (
    <figure className="pc-preview">
      <div className="pc-stage" data-state={state}>
        {state === "connecting" && <p className="pc-stage__msg" role="status">{t.connectingDots}</p>}
        {state === "unreachable" && (
          <div className="pc-stage__msg" role="alert">
            <p>{t.unreachable}</p>
            <button type="button" className="ds-btn ds-btn--sm" onClick={onOpen}>
              {t.retry}
            </button>
          </div>
        )}
        {state === "shot" && screen?.screenshotUrl && (
          <ShotImage className="pc-stage__shot" src={screen.screenshotUrl} alt={os} apiBase={session.apiBase} />
        )}
        {state === "empty" && (
          <div className="pc-stage__msg">
            <p>{t.noScreen}</p>
            <ul className="pc-apps" aria-hidden="true">
              {t.apps.map((a) => (
                <li key={a}>{a}</li>
              ))}
            </ul>
          </div>
        )}
        {state !== "unreachable" && (
          <button type="button" className="ds-btn ds-btn--sm ds-btn--primary pc-stage__open" disabled={m.entering} onClick={onOpen}>
            {m.entering ? t.connecting : t.open}
          </button>
        )}
      </div>
      <figcaption className="pc-caption">{fill("{os} · {title}", { os, title })}</figcaption>
    </figure>
  );
}
