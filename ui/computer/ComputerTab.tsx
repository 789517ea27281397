// The pane's Computer tab: who drives, the bot computers, the header with its
// pills, the preview, the actions and what the bot is doing.
import { useRef, useState, type ReactNode } from "react";
import { errorText } from "../core/api/errors";
import { useEventBus } from "../core/events";
import { useOp } from "../core/query";
import type { WorkspaceSession } from "../core/session/types";
import { fill } from "../i18n/computer";
import { Menu } from "../kit/Menu";
import { ComputersBar } from "./ComputersBar";
import { ControlSection } from "./ControlSection";
import { HandoffCard } from "./HandoffCard";
import { Preview } from "./Preview";
import { osNameOf, phasePill } from "./rules";
import { ScreenTimeline } from "./ScreenTimeline";
import { useComputer } from "./useComputer";
import "./computer.css";

interface Props {
  session: WorkspaceSession;
  botId: string;
  /** The operating-system permission notice, shown under the lease section. */
  notice?: ReactNode;
}

export default function ComputerTab({ session, botId, notice }: Props) {
  const m = useComputer(session, botId);
  const { t, screen } = m;
  const bus = useEventBus();
  const zh = session.lang === "zh";
  const [menuAt, setMenuAt] = useState<{ x: number; y: number } | null>(null);
  const moreRef = useRef<HTMLButtonElement>(null);
  const [busy, setBusy] = useState(false);
  const [signingOut, setSigningOut] = useState(false);
  const browser = useOp("browserSession", (signal) => session.client.browserSession(botId, {}, { signal }), [botId]);
  const hasSession = !browser.isError && !!browser.data?.hasSession;

  const openViewer = () => bus.emit("openPanel", { name: "ComputerFullscreen", args: { arg: botId } });
  const report = (e: unknown) => session.actions.reportFailure(e);
  const run = async (fn: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await fn();
    } finally {
      setBusy(false);
    }
  };

  const phase = screen?.computerPhase;
  const os = osNameOf(screen);
  const title = (zh ? screen?.titleZh || screen?.title : screen?.title) ?? "";
  const caption = (zh ? screen?.captionZh || screen?.caption : screen?.caption) ?? "";
  const error = m.error || screen?.computerError || "";
  const local = m.runtime === "local-docker";
  const waiting = screen?.handoff?.status === "waiting" ? screen.handoff.instruction ?? "" : null;

  const flipRuntime = () => {
    const next = local ? "cloud" : "local-docker";
    m.setRuntime(next);
    void session.client.setComputerRuntime(botId, next).catch(() => undefined);
  };
  const signOut = () =>
    run(async () => {
      setSigningOut(true);
      try {
        await session.client.resetBrowserSession(botId);
        await browser.refetch();
        m.setScreen((s) => ({ ...s, caption: t.sessionCleared, captionZh: t.sessionCleared }));
        m.reload();
      } catch (e) {
        report(e);
      } finally {
        setSigningOut(false);
      }
    });
  const wake = () => run(() => m.act("ensure").catch(report));
  const takeOver = () =>
    run(async () => {
      await m.act("handoff", { instruction: t.takeOverInstruction }).catch(report);
      m.reload();
    });
  const reset = () =>
    run(async () => {
      await m.act("reset", { preserveData: true }).catch(report);
      m.reload();
    });

  return (
    <div className="pc-tab">
      <ControlSection session={session} botId={botId} t={t} />
      {notice}
      <ComputersBar session={session} botId={botId} t={t} onChanged={m.reload} />
      <div className="pc-head">
        <strong className="pc-head__title">{title}</strong>
        {screen?.working && <span className="pc-pill pc-pill--busy">{t.busy}</span>}
        {screen?.mode && screen.mode !== "idle" && <span className="pc-pill">{screen.mode}</span>}
        <span className="pc-head__tools">
          <span
            className="pc-pill"
            title={hasSession ? fill(t.signedInTip, { n: browser.data?.cookieCount ?? 0 }) : t.guestTip}
          >
            {hasSession ? t.signedIn : t.guest}
          </span>
          <button type="button" className="ds-btn ds-btn--sm" title={t.runtimeTip} aria-pressed={local} onClick={flipRuntime}>
            {local ? t.runtimeLocal : t.runtimeCloud}
          </button>
          <button type="button" className="ds-btn ds-btn--sm ds-btn--primary" title={t.openTip} disabled={m.entering} onClick={openViewer}>
            {m.entering ? t.connecting : t.open}
          </button>
          <button type="button" className="ds-btn ds-btn--sm" title={t.signOutTip} disabled={busy} onClick={() => void signOut()}>
            {signingOut ? t.signOutBusy : t.signOut}
          </button>
          {phase && (
            <span className="pc-pill pc-pill--phase" data-phase={phase} title={screen?.nodeId ? fill(t.nodeTip, { node: screen.nodeId }) : phase}>
              {phasePill(phase, t)}
            </span>
          )}
        </span>
      </div>
      <Preview session={session} m={m} onOpen={openViewer} />
      {error && (
        <div className="pc-alert" role="alert">
          <span>{error}</span>
          <button type="button" className="ds-btn ds-btn--sm" disabled={busy} onClick={() => void wake()}>
            {t.recover}
          </button>
        </div>
      )}
      {caption && <p className="pc-caption">{caption}</p>}
      <p className="pc-note">{local ? t.noteLocal : fill(t.noteCloud, { os })}</p>
      <div className="pc-actions">
        <button type="button" className="ds-btn ds-btn--sm" disabled={busy} onClick={() => void wake()}>
          {error ? t.recover : t.wake}
        </button>
        {phase === "local" ? (
          <button type="button" className="ds-btn ds-btn--sm" disabled={busy} onClick={() => void run(m.handBack)}>
            {t.handBack}
          </button>
        ) : (
          <button type="button" className="ds-btn ds-btn--sm" disabled={busy} onClick={() => void takeOver()}>
            {t.takeOver}
          </button>
        )}
        <button
          type="button"
          className="ds-btn ds-btn--sm ds-btn--ghost"
          aria-label={t.more}
          title={t.more}
          aria-haspopup="menu"
          ref={moreRef}
          onClick={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            setMenuAt(menuAt ? null : { x: r.left, y: r.bottom + 4 });
          }}
        >
          ⋯
        </button>
        {menuAt && (
          <Menu
            label={t.more}
            at={menuAt}
            anchor={moreRef}
            onClose={() => setMenuAt(null)}
            items={[
              { key: "sleep", label: t.sleep, onSelect: () => void m.act("sleep").catch(() => undefined) },
              { key: "reset", label: t.resetPc, onSelect: () => void reset() },
            ]}
          />
        )}
      </div>
      {waiting !== null && (
        <>
          <p className="pc-alert pc-alert--warn" role="alert">
            {fill(t.waiting, { instruction: waiting })}
          </p>
          <HandoffCard session={session} m={m} onTakeOver={openViewer} onError={(e) => session.actions.setPageError(errorText(e))} />
        </>
      )}
      <ScreenTimeline screen={screen} t={t} />
    </div>
  );
}
