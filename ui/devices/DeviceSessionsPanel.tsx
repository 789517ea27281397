// The account's signed-in devices: who drives the selected bot's computer, each
// device's execution policy, and signing one out.
import { useState } from "react";
import { errorText } from "../core/api/errors";
import type { ComputerControl } from "../core/api/generated/contract";
import { useOp } from "../core/query";
import type { WorkspaceSession } from "../core/session/types";
import { computerTexts, fill } from "../i18n/computer";
import { useBusy } from "../kit/useBusy";
import { deviceMeta, DEVICES_POLL_MS } from "./rules";
import "./devices.css";

interface Props {
  session: WorkspaceSession;
  botId?: string;
}

export function DeviceSessionsPanel({ session, botId }: Props) {
  const t = computerTexts(session.lang).devices;
  const { client } = session;
  const devices = useOp("listDevices", (signal) => client.listDevices({}, { signal }), [], { pollMs: DEVICES_POLL_MS });
  const lease = useOp(
    "getControl",
    async (signal) => (await client.getControl(botId!, {}, { signal })).control ?? null,
    [botId],
    { enabled: !!botId, pollMs: DEVICES_POLL_MS },
  );
  const [heldBy, setHeldBy] = useState<ComputerControl | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const busy = useBusy();
  const control = heldBy ?? lease.data ?? null;

  const act = (fn: () => Promise<string | null>) =>
    void busy.run(async () => {
      setNote(null);
      const n = await fn();
      setNote(n);
      await Promise.all([devices.refetch(), botId ? lease.refetch() : null]);
    });
  const claim = (takeover: boolean) =>
    act(async () => {
      const r = await client.claimControl(botId!, takeover);
      if (r.error === "control_held") {
        setHeldBy(r.holder ?? {});
        throw new Error(fill(t.heldBy, { device: r.holder?.deviceName || t.anotherDevice }));
      }
      setHeldBy(null);
      return t.inControl;
    });

  const list = devices.data?.devices ?? [];
  const shownError = busy.error ? errorText(busy.error) : devices.isError && !devices.data ? errorText(devices.error) : null;
  const now = Date.now();
  return (
    <section className="dev-panel" aria-label={t.title} aria-busy={busy.busy}>
      <header className="dev-head">
        <h3>{t.title}</h3>
        <span className="dev-muted">{fill(t.count, { n: list.length })}</span>
      </header>
      <p className="dev-muted">{t.lead}</p>
      {shownError && <p className="dev-alert" role="alert">{shownError}</p>}
      {note && <p className="dev-note" role="status">{note}</p>}
      {botId && (
        <div className="dev-control">
          <span className="dev-control__text">
            <strong>
              {control?.isYou ? t.controlYou : control ? fill(t.controlOther, { device: control.deviceName || t.anotherDevice }) : t.controlNobody}
            </strong>
            <span className="dev-muted">{control?.isYou ? t.hintYou : control ? t.hintOther : t.hintNobody}</span>
          </span>
          {control?.isYou ? (
            <button
              type="button"
              className="ds-btn ds-btn--sm"
              disabled={busy.busy}
              onClick={() => act(async () => (await client.releaseControl(botId), setHeldBy(null), t.released))}
            >
              {t.release}
            </button>
          ) : (
            <button type="button" className="ds-btn ds-btn--sm ds-btn--primary" disabled={busy.busy} onClick={() => claim(!!control)}>
              {control ? t.takeOver : t.takeControl}
            </button>
          )}
        </div>
      )}
      {list.length === 0 && !shownError && !devices.isPending && <p className="dev-muted">{t.none}</p>}
      <ul className="dev-list">
        {list.map((d) => {
          const name = d.name || d.id;
          const icon = d.surface === "mobile" ? "📱" : d.surface === "desktop" ? "🖥" : "◻";
          return (
            <li key={d.id} className="dev-row">
              <span aria-hidden="true" className="dev-icon">{icon}</span>
              <span className="dev-row__text">
                <span>
                  <strong>{name}</strong>
                  {d.isCurrent && <span className="dev-tag">{t.thisDevice}</span>}
                  {!d.isCurrent && (d.controls?.length ?? 0) > 0 && <span className="dev-tag">{t.controlling}</span>}
                </span>
                <span className="dev-muted">{deviceMeta(d, now, t)}</span>
              </span>
              <select
                aria-label={fill(t.policy, { name })}
                value={d.executionPolicy ?? "ask"}
                disabled={busy.busy}
                onChange={(e) => {
                  const policy = e.target.value as "ask" | "allow";
                  act(async () => (await client.setDevicePolicy(d.id, policy), null));
                }}
              >
                <option value="ask">{t.ask}</option>
                <option value="allow">{t.allow}</option>
              </select>
              {d.isCurrent ? (
                <span role="img" aria-label={t.current} className="dev-check">✓</span>
              ) : (
                <button
                  type="button"
                  className="ds-btn ds-btn--sm ds-btn--ghost"
                  disabled={busy.busy}
                  onClick={() => act(async () => (await client.revokeDevice(d.id), fill(t.signedOut, { name })))}
                >
                  {t.signOut}
                </button>
              )}
            </li>
          );
        })}
      </ul>
    </section>
  );
}
