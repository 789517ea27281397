// Rules of the devices panels: how a device and a machine read, the machines'
// order, the jobs a fan-out sends, and what an answer's card and the summary say.
import type { AgentStatus, DeviceSession } from "../core/api/generated/contract";
import type { ComputerTexts } from "../i18n/computer";
import { fill } from "../i18n/computer";

export type AgentNode = NonNullable<AgentStatus["nodes"]>[number];
export type JobKind = "exec" | "acp";
export type CardState = "running" | "ok" | "failed" | "stopped";

export interface OutputCard {
  nodeId: string;
  state: CardState;
  lines: string[];
  sent: string;
  ms?: number;
  error?: string;
}

export const DEVICES_POLL_MS = 5_000;
export const AGENT_POLL_MS = 15_000;
export const CARD_LINES = 12;
export const WAIT_CHOICES = [5, 10, 20, 30] as const;

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

type DeviceTexts = ComputerTexts["devices"];
type MachineTexts = ComputerTexts["machines"];

export function platformLabel(platform: string | undefined, t: DeviceTexts): string {
  const p = platform ?? "unknown";
  return t.platforms[p] ?? p;
}

/** "just now", "5m ago"…; empty for a time that does not parse. */
export function lastSeen(iso: string | undefined, now: number, t: DeviceTexts): string {
  const at = Date.parse(iso ?? "");
  if (Number.isNaN(at)) return "";
  const d = Math.max(0, now - at);
  if (d < MINUTE) return t.justNow;
  if (d < HOUR) return fill(t.minutesAgo, { n: Math.floor(d / MINUTE) });
  if (d < DAY) return fill(t.hoursAgo, { n: Math.floor(d / HOUR) });
  return fill(t.daysAgo, { n: Math.floor(d / DAY) });
}

/** A device's meta line: platform, last seen, version. */
export function deviceMeta(d: DeviceSession, now: number, t: DeviceTexts): string {
  const seen = lastSeen(d.lastSeenAt, now, t);
  let out = platformLabel(d.platform, t);
  if (seen) out += ` · ${seen}`;
  if (d.appVersion) out += ` · v${d.appVersion}`;
  return out;
}

/** How long ago a machine was seen, in the connected computers' words. */
export function machineAgo(at: number, now: number, t: MachineTexts): string {
  const d = Math.max(0, now - at);
  if (d < MINUTE) return t.agoJustNow;
  if (d < HOUR) return fill(t.agoMin, { n: Math.floor(d / MINUTE) });
  if (d < DAY) return fill(t.agoHour, { n: Math.floor(d / HOUR) });
  if (d < 30 * DAY) return fill(t.agoDay, { n: Math.floor(d / DAY) });
  return new Date(at).toISOString().slice(0, 10);
}

function seenAt(n: AgentNode): number {
  const at = Date.parse(n.lastSeenAt ?? "");
  return Number.isNaN(at) ? -Infinity : at;
}

/** Online first, then most recently seen, then by id. */
export function sortNodes(nodes: readonly AgentNode[]): AgentNode[] {
  return [...nodes].sort(
    (a, b) =>
      Number(!!b.online) - Number(!!a.online) ||
      seenAt(b) - seenAt(a) ||
      (a.nodeId < b.nodeId ? -1 : a.nodeId > b.nodeId ? 1 : 0),
  );
}

export function nodeName(n: AgentNode): string {
  return n.hostname?.trim() || n.nodeId.slice(0, 12);
}

export function withoutScheme(url: string): string {
  return url.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "");
}

/** A card's machine label: host name (or the id cut short) and its address. */
export function machineLabel(n: AgentNode | undefined, nodeId: string): string {
  const host = n?.hostname?.trim();
  const name = host || (nodeId.length > 12 ? `${nodeId.slice(0, 12)}…` : nodeId);
  return n?.publicBase ? `${name} · ${withoutScheme(n.publicBase)}` : name;
}

export function machineStatus(n: AgentNode, now: number, t: MachineTexts): string {
  if (n.online) return t.online;
  const at = seenAt(n);
  return at === -Infinity ? t.never : fill(t.offlineSeen, { ago: machineAgo(at, now, t) });
}

/** "850ms", "12.3s", "1m 02s". */
export function cardDuration(ms: number): string {
  if (ms < 1000) return `${Math.round(ms)}ms`;
  if (ms < MINUTE) return `${(ms / 1000).toFixed(1)}s`;
  const s = Math.round(ms / 1000);
  return `${Math.floor(s / 60)}m ${String(s % 60).padStart(2, "0")}s`;
}

/** The lines of an answer: stdout and stderr (the non-empty ones), trimmed. */
export function outputLines(result: { stdout?: string; stderr?: string } | undefined): string[] {
  const text = [result?.stdout, result?.stderr]
    .filter((s): s is string => !!s && s.trim() !== "")
    .join("\n")
    .trim();
  return text ? text.split(/\r?\n/) : [];
}

export interface JobBody {
  type: JobKind;
  command?: string;
  prompt?: string;
  botId?: string;
  nodeId: string;
  threadId?: string;
  timeoutMinutes?: number;
  approveJobId?: string;
}

export interface FanOutInput {
  nodeIds: readonly string[];
  online: ReadonlySet<string>;
  kind: JobKind;
  split: boolean;
  text: string;
  texts: Readonly<Record<string, string>>;
  botId?: string;
  threadId?: string;
  timeoutMinutes: number;
}

/** The jobs of a run, one per machine that is online and has a task. */
export function planFanOut(o: FanOutInput): { jobs: { nodeId: string; sent: string; body: JobBody }[]; offline: number; noTask: number } {
  const jobs: { nodeId: string; sent: string; body: JobBody }[] = [];
  let offline = 0;
  let noTask = 0;
  for (const nodeId of o.nodeIds) {
    if (!o.online.has(nodeId)) {
      offline++;
      continue;
    }
    const sent = (o.split ? o.texts[nodeId] ?? "" : o.text).trim();
    if (!sent) {
      noTask++;
      continue;
    }
    const body: JobBody =
      o.kind === "exec"
        ? { type: "exec", command: sent, nodeId }
        : { type: "acp", prompt: sent, timeoutMinutes: o.timeoutMinutes, nodeId };
    if (o.botId) body.botId = o.botId;
    if (o.threadId) body.threadId = o.threadId;
    jobs.push({ nodeId, sent, body });
  }
  return { jobs, offline, noTask };
}

export function summaryLine(
  c: { done: number; failed: number; offline: number; noTask: number; stopped: boolean },
  t: MachineTexts,
): string {
  let out = fill(t.done, { n: c.done });
  if (c.failed) out += fill(t.failedPart, { n: c.failed });
  if (c.offline) out += fill(t.offlinePart, { n: c.offline });
  if (c.noTask) out += fill(t.noTaskPart, { n: c.noTask });
  if (c.stopped) out += t.stoppedPart;
  return out;
}

/** The job id of an answer (or a refusal) that asks for the user's approval first. */
export function approvalJobId(x: unknown): string | null {
  if (!x || typeof x !== "object") return null;
  const r = x as { error?: unknown; code?: unknown; jobId?: unknown };
  const asks = r.error === "device_approval_required" || r.code === "device_approval_required";
  return asks && typeof r.jobId === "string" && r.jobId ? r.jobId : null;
}

/** New running cards first, then the earlier cards of other machines. */
export function withRunning(cards: readonly OutputCard[], fresh: readonly OutputCard[]): OutputCard[] {
  const ids = new Set(fresh.map((c) => c.nodeId));
  return [...fresh, ...cards.filter((c) => !ids.has(c.nodeId))];
}
