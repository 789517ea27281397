// Rules of the computer pane and the full-window viewer: the screen record a
// computer answer updates, the viewer address, what the stage and the pills show,
// the lease timers and the computers bar line. Plain functions, tested by table.
import type { Computer, ComputerControl, ComputersState, Screen, TurnStep } from "../core/api/generated/contract";
import type { ComputerTexts } from "../i18n/computer";
import { fill } from "../i18n/computer";

export type Runtime = "cloud" | "local-docker";

/** How long a stage may say "Connecting..." before it offers a retry. */
export const CONNECT_TIMEOUT_MS = 20_000;
/** The computers bar's read interval. */
export const BAR_POLL_MS = 8_000;
/** While this device drives, it renews the lease this often… */
export const LEASE_HEARTBEAT_MS = 20_000;
/** …and while it does not, it reads the lease this often. */
export const LEASE_REFRESH_MS = 15_000;
/** Pause between two terminal reads. */
export const TERMINAL_READ_GAP_MS = 350;

export const LOCAL_BOX = {
  health: "http://127.0.0.1:3042/health",
  op: "http://127.0.0.1:3042/op",
  healthTimeoutMs: 1500,
  viewer: "http://127.0.0.1:6100/vnc.html?autoconnect=1&resize=scale&quality=7&compression=2&reconnect=1",
};

/** A stored runtime: only "local-docker" means the local box. */
export function readRuntime(stored: string | null | undefined): Runtime {
  return stored === "local-docker" ? "local-docker" : "cloud";
}

/** The screen record after a computer answer. */
export function mergeComputer(screen: Screen, c: Computer): Screen {
  const out: Screen = { ...screen, computerPhase: c.phase, computerError: c.error };
  if (c.lastScreenshotUrl) out.screenshotUrl = c.lastScreenshotUrl;
  if (c.vncUrl != null) out.vncUrl = c.vncUrl;
  if (c.osName) out.osName = c.osName;
  if (c.nodeId) out.nodeId = c.nodeId;
  if (c.lastUrl) out.url = c.lastUrl;
  out.working = c.phase === "running" || c.phase === "starting";
  if (c.phase === "running") out.mode = "agent";
  if ("handoff" in c) out.handoff = c.handoff;
  return out;
}

export function osNameOf(screen: Screen | null | undefined): string {
  return screen?.osName || "Morvex OS";
}

/** The phase pill of the pane's header. */
export function phasePill(phase: string | undefined, t: ComputerTexts): string {
  if (!phase) return "";
  return t.phases[phase] ?? phase.toUpperCase();
}

/** Phases in which the chat header's pane button is highlighted as "in use". */
const IN_USE_PHASES = new Set(["running", "local", "starting"]);

/** The chat header's pane button: its accessible name and whether it is highlighted. */
export function paneButton(phase: string | undefined, bot: string, t: ComputerTexts): { label: string; active: boolean } {
  const active = IN_USE_PHASES.has(phase ?? "");
  return { label: fill(active ? t.header.inUse : t.header.idle, { bot }), active };
}

export function isConnectingPhase(phase: string | undefined): boolean {
  return phase === "starting" || phase === "resetting";
}

export interface StageInput {
  entering: boolean;
  phase?: string;
  working?: boolean;
  screenshotUrl?: string | null;
  vncUrl?: string | null;
  timedOut: boolean;
}

/** What the pane's preview shows. */
export function previewState(s: StageInput): "connecting" | "unreachable" | "shot" | "empty" {
  const waiting =
    s.entering || isConnectingPhase(s.phase) || (!!s.working && !s.screenshotUrl && !s.vncUrl);
  if (waiting) return s.timedOut ? "unreachable" : "connecting";
  return s.screenshotUrl ? "shot" : "empty";
}

/** Whether the preview is in its waiting state (the 20 s clock runs while it is). */
export function previewWaiting(s: Omit<StageInput, "timedOut">): boolean {
  return previewState({ ...s, timedOut: false }) === "connecting";
}

export type ViewerMode = "watch" | "control";

export interface ViewerInput {
  mode: ViewerMode;
  working: boolean;
  handoff: boolean;
}

/** Watching: the bot works, the user only looks. Driving: the user has it. */
export function viewerRole(v: ViewerInput): { watching: boolean; driving: boolean } {
  const watching = v.mode === "watch" && v.working && !v.handoff;
  const driving = !watching && (v.working || v.handoff);
  return { watching, driving };
}

/** The phase label of the viewer's top bar. */
export function viewerPhaseLabel(
  o: { entering: boolean; phase?: string; watching: boolean; driving: boolean },
  t: ComputerTexts,
): string {
  if (o.entering || isConnectingPhase(o.phase)) return t.connecting;
  if (o.watching) return t.viewer.botDriving;
  if (o.driving) return t.viewer.youDriving;
  if (o.phase === "running") return t.phases.running;
  if (o.phase === "local") return t.phases.local;
  return o.phase || "Morvex OS";
}

/** What the viewer's stage shows. */
export function viewerStage(o: {
  entering: boolean;
  phase?: string;
  url: string | null;
  error?: string | null;
  timedOut: boolean;
  embeddable: boolean;
}): "connecting" | "unreachable" | "frame" | "window" {
  if (o.error) return "unreachable";
  if (o.entering || isConnectingPhase(o.phase) || !o.url) {
    return !o.url && o.timedOut ? "unreachable" : "connecting";
  }
  return o.embeddable ? "frame" : "window";
}

export interface PageInfo {
  /** e.g. "https://app.example.com" */
  origin: string;
  protocol: string;
  /** The service's web origin. */
  serviceOrigin: string;
  /** Running inside the desktop program. */
  desktop: boolean;
}

function isLoopback(host: string): boolean {
  return host === "127.0.0.1" || host === "localhost";
}

function parse(url: string, base: string): URL | null {
  try {
    return new URL(url, base);
  } catch {
    return null;
  }
}

/** The viewer address of a bot's computer. */
export function viewerUrl(vncUrl: string | null | undefined, botId: string, apiBase: string, page: PageInfo): string {
  const base = apiBase.replace(/\/+$/, "");
  const live = `/v1/bots/${encodeURIComponent(botId)}/computer/live`;
  let url = vncUrl ? vncUrl : base + live;
  if (url.startsWith("/")) url = base + url;
  const https = page.protocol === "https:";
  const resolved = parse(url, page.origin);
  if (https && page.origin === page.serviceOrigin && resolved && !isLoopback(resolved.hostname)) {
    // A frame cannot send the session token: the viewer pass in the query goes along.
    return `${page.origin}/api/morvex-bot${live}${vncUrl ? resolved.search : ""}`;
  }
  if (!https || !resolved) return url;
  return rewriteDesktopPath(resolved, page.origin) ?? url;
}

const DESKTOP_PATH = /^\/(?:desktop|bot\/os)\/([^/]+)\/([^/]+)(?:\/(.*))?$/;

/** A desktop viewer address moved onto the page's own origin, or null when it is not one. */
function rewriteDesktopPath(u: URL, origin: string): string | null {
  const m = DESKTOP_PATH.exec(u.pathname);
  if (!m) return null;
  const [, user, bot, rest] = m;
  const file = rest || "vnc.html";
  const q = new URLSearchParams(u.search);
  let t = q.get("t");
  let exp = q.get("exp");
  const inner = q.get("path");
  if ((!t || !exp) && inner && inner.includes("?")) {
    const iq = new URLSearchParams(inner.slice(inner.indexOf("?") + 1));
    t = t || iq.get("t");
    exp = exp || iq.get("exp");
  }
  const socket = `bot/os/${user}/${bot}/websockify` + (t && exp ? `?t=${t}&exp=${exp}` : "");
  q.set("path", socket);
  if (t) q.set("t", t);
  if (exp) q.set("exp", exp);
  if (!q.has("autoconnect")) q.set("autoconnect", "1");
  const resize = q.get("resize");
  if (!resize || resize === "remote") q.set("resize", "scale");
  if (!q.has("quality")) q.set("quality", "7");
  return `${origin}/bot/os/${user}/${bot}/${file}?${q.toString()}`;
}

/** The viewer address asking for a view-only page while this device only watches. */
export function withViewOnly(url: string, viewOnly: boolean): string {
  if (!viewOnly) return url;
  const hash = url.indexOf("#");
  const head = hash < 0 ? url : url.slice(0, hash);
  const tail = hash < 0 ? "" : url.slice(hash);
  if (/[?&]view_only=/.test(head)) return url;
  return `${head}${head.includes("?") ? "&" : "?"}view_only=1${tail}`;
}

/** Whether the viewer may sit in a frame of this page. */
export function canEmbed(url: string, page: PageInfo): boolean {
  if (url.startsWith("/")) return true;
  const u = parse(url, page.origin);
  if (!u) return false;
  if (u.origin === page.origin) return true;
  if (page.protocol === "https:" && u.protocol === "http:") return false;
  return u.protocol === page.protocol || page.desktop;
}

/** A step's duration tag, when its detail is a number of milliseconds. */
export function durationTag(detail: unknown): string | null {
  if (typeof detail !== "number" || !Number.isFinite(detail)) return null;
  return detail < 1000 ? `${detail}ms` : `${(detail / 1000).toFixed(1)}s`;
}

/** The timeline dot of a step. */
export function stepTone(status: TurnStep["status"] | string | undefined): "done" | "running" | "error" | "waiting" | "idle" {
  switch (status) {
    case "done":
      return "done";
    case "running":
      return "running";
    case "error":
      return "error";
    case "waiting_approval":
      return "waiting";
    default:
      return "idle";
  }
}

export function platformName(platform: string | undefined, t: ComputerTexts): string {
  return t.lease.platforms[platform ?? ""] ?? t.lease.platforms.other;
}

/** Title and hint of the lease section. */
export function leaseLines(control: ComputerControl | null, t: ComputerTexts): { title: string; hint: string } {
  if (!control) return { title: t.lease.nobody, hint: t.lease.hintNobody };
  const platform = platformName(control.platform, t);
  if (control.isYou) return { title: t.lease.you, hint: fill(t.lease.hintYou, { platform }) };
  return {
    title: fill(t.lease.other, { device: control.deviceName || "?" }),
    hint: fill(t.lease.hintOther, { platform }),
  };
}

/** Which timer keeps the lease current: renew while holding, else read again. */
export function leaseTimer(control: ComputerControl | null): { kind: "heartbeat" | "refresh"; ms: number } {
  return control?.isYou
    ? { kind: "heartbeat", ms: LEASE_HEARTBEAT_MS }
    : { kind: "refresh", ms: LEASE_REFRESH_MS };
}

type Session = NonNullable<ComputersState["sessions"]>[number];

export function pcStatusLabel(status: string | undefined, t: ComputerTexts): string {
  return t.bar.status[status ?? "stopped"] ?? status ?? t.bar.status.stopped;
}

export function isUp(status: string | undefined): boolean {
  return status === "starting" || status === "running";
}

/** The computers bar's lines for one bot. */
export function barLines(state: ComputersState | undefined, botId: string, t: ComputerTexts) {
  const perBot = state?.mode !== "shared";
  const usage = state?.usage ?? {};
  const head =
    state && state.nodeOnline === false
      ? t.bar.offline
      : perBot
        ? fill(t.bar.usage, {
            active: usage.active ?? 0,
            quota: usage.quota ?? 0,
            minutes: Math.round((usage.idleMs ?? 0) / 60000),
          })
        : t.bar.shared;
  const sessions = state?.sessions ?? [];
  const mine: Session | undefined = sessions.find((s) => s.botId === botId);
  let thisPc = fill(t.bar.thisPc, { status: pcStatusLabel(mine?.status, t) });
  if (mine?.nodeId) thisPc += ` · ${mine.nodeId}`;
  if (mine?.status === "stopped" && mine.stopReason === "idle") thisPc += t.bar.idle;
  const showError = mine && (mine.status === "unavailable" || mine.status === "error") ? mine.error ?? "" : "";
  const others = sessions
    .filter((s) => s.botId !== botId && isUp(s.status))
    .map((s) => `${s.botName || s.botId} (${pcStatusLabel(s.status, t)})`);
  return {
    perBot,
    head,
    thisPc,
    running: isUp(mine?.status),
    error: showError,
    others: others.length ? fill(t.bar.others, { list: others.join(" · ") }) : "",
  };
}
