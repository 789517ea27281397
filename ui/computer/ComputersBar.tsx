// The bot computers of the account: one each or shared, how many run, this bot's
// PC with Start/Stop, the others that run, and the terminal toggle.
import { lazy, Suspense, useState } from "react";
import { errorText } from "../core/api/errors";
import { useOp } from "../core/query";
import type { WorkspaceSession } from "../core/session/types";
import type { ComputerTexts } from "../i18n/computer";
import { BAR_POLL_MS, barLines } from "./rules";

const Terminal = lazy(() => import("./Terminal").then((m) => ({ default: m.Terminal })));

interface Props {
  session: WorkspaceSession;
  botId: string;
  t: ComputerTexts;
  /** Read the conversation (and the screen) again after a change. */
  onChanged: () => void;
}

export function ComputersBar({ session, botId, t, onChanged }: Props) {
  const { client } = session;
  const state = useOp("botComputers", (signal) => client.botComputers({}, { signal }), [], { pollMs: BAR_POLL_MS });
  const [busy, setBusy] = useState<"mode" | "pc" | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [terminal, setTerminal] = useState(false);
  const lines = barLines(state.data, botId, t);

  const run = async (which: "mode" | "pc", fn: () => Promise<unknown>) => {
    if (busy) return;
    setBusy(which);
    setError(null);
    try {
      await fn();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(null);
      await state.refetch();
      onChanged();
    }
  };

  return (
    <section className="pc-bar" aria-label={t.bar.label} aria-busy={busy !== null}>
      <div className="pc-bar__row">
        <label className="pc-bar__check" title={t.bar.onePcTip}>
          <input
            type="checkbox"
            checked={lines.perBot}
            disabled={busy !== null || !state.data}
            onChange={(e) => void run("mode", () => client.setComputerMode(e.target.checked ? "per_bot" : "shared"))}
          />
          {t.bar.onePc}
        </label>
        <span className="pc-note">{state.data ? lines.head : ""}</span>
      </div>
      {lines.perBot && state.data && (
        <div className="pc-bar__row">
          <span>{lines.thisPc}</span>
          <button
            type="button"
            className="ds-btn ds-btn--sm"
            disabled={busy !== null}
            onClick={() =>
              void run("pc", () => (lines.running ? client.stopBotComputer(botId) : client.startBotComputer(botId)))
            }
          >
            {lines.running ? t.bar.stop : busy === "pc" ? t.bar.starting : t.bar.start}
          </button>
          {lines.error && <span className="pc-error">{lines.error}</span>}
        </div>
      )}
      {lines.perBot && lines.others && <p className="pc-note">{lines.others}</p>}
      <div className="pc-bar__row">
        <button type="button" className="ds-btn ds-btn--sm ds-btn--ghost" aria-expanded={terminal} onClick={() => setTerminal((v) => !v)}>
          {terminal ? t.bar.hideTerminal : t.bar.terminal}
        </button>
      </div>
      {error && <p className="pc-alert" role="alert">{error}</p>}
      {terminal && (
        <Suspense fallback={<p className="pc-note">{t.terminal.opening}</p>}>
          <Terminal session={session} botId={botId} t={t} />
        </Suspense>
      )}
    </section>
  );
}
