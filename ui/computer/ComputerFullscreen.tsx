// The full-window viewer of a bot's computer: watch the bot work, take control
// (the bot pauses and this device takes the lease), hand it back.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../core/api/errors";
import { useAppEvent, useEventBus } from "../core/events";
import { Modal } from "../kit/Modal";
import { useVisibleInterval } from "../kit/useVisibleInterval";
import type { PanelProps } from "../shell/panels";
import { fill } from "../i18n/computer";
import {
  canEmbed,
  CONNECT_TIMEOUT_MS,
  LEASE_HEARTBEAT_MS,
  viewerPhaseLabel,
  viewerRole,
  viewerStage,
  viewerUrl,
  withViewOnly,
  type PageInfo,
  type ViewerMode,
} from "./rules";
import { ShotImage } from "./ShotImage";
import { useComputer } from "./useComputer";
import { useTimedOut } from "./useTimedOut";
import { WEB_ORIGIN } from "../core/api/config";
import "./computer.css";

function pageInfo(desktop: boolean): PageInfo {
  const { origin, protocol } = window.location;
  return { origin, protocol, serviceOrigin: WEB_ORIGIN, desktop };
}

export default function ComputerFullscreen({ session, arg, selectedId, onClose }: PanelProps) {
  const botId = arg || selectedId;
  const m = useComputer(session, botId);
  const { t, screen } = m;
  const bus = useEventBus();
  const [mode, setMode] = useState<ViewerMode>("watch");
  const [popup, setPopup] = useState<{ url: string; blocked: boolean } | null>(null);
  const frame = useRef<HTMLIFrameElement>(null);
  const bot = session.data.bots.find((b) => b.id === botId);
  const name = (session.lang === "zh" ? bot?.nameZh || bot?.name : bot?.name) || botId;

  // Opening the viewer wakes the computer.
  const open = m.open;
  useEffect(() => {
    void open();
  }, [open]);
  useAppEvent("closeFullscreen", onClose);

  const instruction = screen?.handoff?.status === "waiting" ? screen.handoff.instruction || "" : null;
  const handoff = instruction !== null;
  useEffect(() => {
    if (handoff) setMode("control");
  }, [handoff]);

  const working = !!screen?.working;
  const { watching, driving } = viewerRole({ mode, working, handoff });
  // The frame is view-only until this device takes control, bot busy or not.
  const canTake = mode === "watch" && !handoff;
  const canHandBack = mode === "control" || driving;
  const phase = screen?.computerPhase;
  const page = pageInfo(session.desktopRuntime);
  const shownUrl = screen?.vncUrl ? viewerUrl(screen.vncUrl, botId, session.apiBase, page) : null;
  const error = m.error || screen?.computerError || null;
  const waitingForUrl = !shownUrl && !error;
  const timedOut = useTimedOut(waitingForUrl || m.entering, CONNECT_TIMEOUT_MS);
  const embeddable = !!shownUrl && canEmbed(shownUrl, page);
  const stage = viewerStage({ entering: m.entering, phase, url: shownUrl, error, timedOut, embeddable });

  // A viewer that cannot sit in a frame opens once per address in its own window.
  useEffect(() => {
    if (stage !== "window" || !shownUrl || popup?.url === shownUrl) return;
    const w = window.open(shownUrl, "morvex-os-desktop", "width=1320,height=860");
    setPopup({ url: shownUrl, blocked: !w });
  }, [stage, shownUrl, popup]);

  // Input reaches the computer only from the lease holder: taking control claims
  // it (asking first when another device drives), and the viewer keeps it alive.
  const [lost, setLost] = useState(false);
  const [refused, setRefused] = useState<string | null>(null);
  const claim = async (takeover: boolean) => {
    try {
      return await session.client.claimControl(botId, takeover);
    } catch (e) {
      setRefused(errorText(e));
      return null;
    }
  };
  const takeControl = async () => {
    setLost(false);
    setRefused(null);
    let r = await claim(false);
    if (r?.error === "control_held") {
      if (!window.confirm(fill(t.lease.confirm, { device: r.holder?.deviceName || "?" }))) return;
      r = await claim(true);
    }
    if (!r?.control?.isYou) return;
    setMode("control");
    bus.emit("stopReply", {});
    await m.act("handoff", { instruction: t.userTookControl }).catch(() => undefined);
  };
  useVisibleInterval(
    () =>
      void session.client.heartbeatControl(botId).then((r) => {
        if (r.ok) return;
        setLost(true);
        setMode("watch");
      }),
    mode === "control" ? LEASE_HEARTBEAT_MS : null,
    [botId],
  );
  const handBack = async () => {
    setMode("watch");
    await session.client.releaseControl(botId).catch(() => undefined);
    await m.handBack();
  };
  const refresh = async () => {
    await m.act("screenshot").catch(() => undefined);
    m.reload();
  };

  const label = viewerPhaseLabel({ entering: m.entering, phase, watching, driving }, t);
  const title = fill(t.viewer.title, { bot: name });
  return (
    <Modal title={title} onClose={onClose} bare hideTitle className="pc-full" size="wide">
      <header className="pc-full__bar">
        <strong className="pc-full__title">{title}</strong>
        <span className="pc-pill pc-pill--phase" data-phase={phase} aria-live="polite">
          {label}
        </span>
        <span className="pc-full__tools">
          {canTake && (
            <button type="button" className="ds-btn ds-btn--sm ds-btn--primary" onClick={() => void takeControl()}>
              {t.viewer.takeControl}
            </button>
          )}
          {canHandBack && (
            <button type="button" className="ds-btn ds-btn--sm" onClick={() => void handBack()}>
              {t.handBack}
            </button>
          )}
          <button type="button" className="ds-btn ds-btn--sm ds-btn--ghost" title={t.viewer.refreshTip} onClick={() => void refresh()}>
            {t.viewer.refresh}
          </button>
          <button type="button" className="ds-btn ds-btn--sm ds-btn--ghost" title={t.viewer.minimizeTip} onClick={onClose}>
            {t.viewer.minimize}
          </button>
        </span>
      </header>
      {instruction !== null && <p className="pc-alert pc-alert--warn">{fill(t.viewer.needsYou, { instruction })}</p>}
      {lost && <p className="pc-alert" role="alert">{t.lease.lost}</p>}
      {refused && <p className="pc-alert" role="alert">{refused}</p>}
      <div className="pc-full__stage" data-state={stage}>
        {stage === "connecting" && <p className="pc-stage__msg" role="status">{t.connectingDots}</p>}
        {stage === "unreachable" && (
          <div className="pc-stage__msg" role="alert">
            <p>{t.unreachable}</p>
            <p className="pc-note">{error || t.timedOut}</p>
            <button type="button" className="ds-btn ds-btn--sm" onClick={() => void m.open()}>
              {t.retry}
            </button>
          </div>
        )}
        {stage === "frame" && shownUrl && (
          <iframe
            ref={frame}
            key={`${shownUrl}#${mode}`}
            className="pc-full__frame"
            title={t.viewer.frameTitle}
            src={withViewOnly(shownUrl, mode === "watch")}
            allow="clipboard-read; clipboard-write; fullscreen"
            allowFullScreen
            onLoad={() => frame.current?.focus()}
          />
        )}
        {stage === "window" && shownUrl && (
          <div className="pc-stage__msg">
            {screen?.screenshotUrl && <ShotImage className="pc-stage__shot" src={screen.screenshotUrl} alt={t.viewer.frameTitle} apiBase={session.apiBase} />}
            <p>{popup?.blocked ? t.viewer.popupBlocked : t.viewer.openedWindow}</p>
            <a href={shownUrl} target="morvex-os-desktop" rel="noopener">
              {t.viewer.openPc}
            </a>
          </div>
        )}
        {watching && (stage === "frame" || stage === "window") && (
          <div className="pc-watch" role="note" aria-label={t.viewer.watchLabel}>
            <span>{t.viewer.watchNote}</span>
            <button type="button" className="ds-btn ds-btn--sm ds-btn--primary" onClick={() => void takeControl()}>
              {t.viewer.takeControl}
            </button>
          </div>
        )}
      </div>
    </Modal>
  );
}
