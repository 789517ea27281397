// Who drives this bot's computer, and the buttons to start, release or take over.
import type { WorkspaceSession } from "../core/session/types";
import type { ComputerTexts } from "../i18n/computer";
import { fill } from "../i18n/computer";
import { leaseLines } from "./rules";
import { useLease } from "./useLease";

export function ControlSection({ session, botId, t }: { session: WorkspaceSession; botId: string; t: ComputerTexts }) {
  const lease = useLease(session, botId);
  const { control, holder, busy } = lease;
  const { title, hint } = leaseLines(control, t);
  return (
    <section className="pc-lease" aria-label={t.lease.label}>
      <div className="pc-lease__text">
        <strong>{title}</strong>
        <span className="pc-note">{hint}</span>
      </div>
      {control?.isYou ? (
        <button type="button" className="ds-btn ds-btn--sm" disabled={busy} onClick={() => void lease.release()}>
          {t.lease.release}
        </button>
      ) : control ? (
        <button type="button" className="ds-btn ds-btn--sm" disabled={busy} onClick={() => lease.askTakeover(control)}>
          {t.lease.request}
        </button>
      ) : (
        <button type="button" className="ds-btn ds-btn--sm ds-btn--primary" disabled={busy} onClick={() => void lease.claim(false)}>
          {t.lease.start}
        </button>
      )}
      {lease.lost && <p className="pc-alert" role="alert">{t.lease.lost}</p>}
      {lease.error && <p className="pc-alert" role="alert">{lease.error}</p>}
      {holder && (
        <div className="pc-confirm" role="alertdialog" aria-label={t.lease.takeOver}>
          <p>{fill(t.lease.confirm, { device: holder.deviceName || "?" })}</p>
          <button type="button" className="ds-btn ds-btn--sm ds-btn--danger" disabled={busy} onClick={() => void lease.claim(true)}>
            {t.lease.takeOver}
          </button>
          <button type="button" className="ds-btn ds-btn--sm ds-btn--ghost" disabled={busy} onClick={lease.cancelTakeover}>
            {t.lease.cancel}
          </button>
        </div>
      )}
    </section>
  );
}
