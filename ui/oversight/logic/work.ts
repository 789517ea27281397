// Rules of the work views: run step summaries, worker rows, coding rows, tasks.
import type { CodingJob, ConversationTask, TurnStep, Worker } from "../../core/api/generated/contract";
import type { OversightTexts } from "../../i18n/oversight";
import { codingActive, workerActive } from "./labels";
import { fill, plural } from "./text";

/** "{n} steps · {k} running · {k} pending · {k} failed" (the counts only when not zero). */
export function stepSummary(steps: readonly TurnStep[], t: OversightTexts): string {
  const count = (test: (s: string) => boolean) => steps.filter((s) => test(s.status ?? "")).length;
  let out = plural(steps.length, t.runs.step, t.runs.steps);
  const running = count((s) => s === "running");
  const pending = count((s) => s === "waiting_approval" || s === "pending");
  const failed = count((s) => s === "error");
  if (running) out += fill(t.runs.stepsRunning, { k: running });
  if (pending) out += fill(t.runs.stepsPending, { k: pending });
  if (failed) out += fill(t.runs.stepsFailed, { k: failed });
  return out;
}

/** Steps by time; steps without a valid time go last, ties keep their order. */
export function sortSteps(steps: readonly TurnStep[]): TurnStep[] {
  const at = (s: TurnStep) => {
    const v = s.at ? Date.parse(s.at) : NaN;
    return Number.isNaN(v) ? Infinity : v;
  };
  return steps
    .map((s, i) => ({ s, i, t: at(s) }))
    .sort((a, b) => (a.t === b.t ? a.i - b.i : a.t < b.t ? -1 : 1))
    .map((x) => x.s);
}

export const STEP_ICONS: Record<string, string> = {
  plan: "◇",
  think: "…",
  tool: "⚙",
  browse: "◎",
  shell: "▸",
  fetch: "↓",
  approval: "!",
  deliver: "↗",
  done: "✓",
  error: "✕",
};

export function stepStatusLabel(status: string | undefined, t: OversightTexts): string {
  const table = t.runs.stepStatus as Record<string, string>;
  return status && status !== "other" && table[status] ? table[status] : t.runs.stepStatus.other;
}

export function canResume(status: string | undefined): boolean {
  return status === "waiting_question" || status === "paused";
}

export function canReplay(run: { status?: string; userText?: string }): boolean {
  return run.status !== "running" && (run.userText ?? "").trim() !== "";
}

/** The workers shown in a thread's strip ("main" for those without a thread). */
export function threadWorkers(list: readonly Worker[], threadId: string): Worker[] {
  return list.filter((w) => (w.threadId || "main") === threadId);
}

/** The strip's lead line. */
export function workersLead(list: readonly Worker[], t: OversightTexts): string {
  const active = list.filter((w) => workerActive(w.status)).length;
  return active > 0 ? plural(active, t.workers.leadOne, t.workers.leadMany) : t.workers.lead;
}

/** What a worker row says under its title: last milestone, else instructions, cut to 90. */
export function workerGist(w: Worker): string {
  const last = w.milestones?.[w.milestones.length - 1]?.text;
  const text = last || w.instructions || "";
  return text.length > 90 ? `${text.slice(0, 90)}…` : text;
}

const SIX_HOURS = 6 * 3_600_000;

/** The coding jobs of a bot worth showing: active or changed in the last 6 hours, at most 3. */
export function shownJobs(list: readonly CodingJob[], botId: string, now: number): CodingJob[] {
  return list
    .filter((j) => j.botId === botId)
    .filter((j) => {
      if (codingActive(j.status)) return true;
      const at = j.updatedAt ? Date.parse(j.updatedAt) : NaN;
      return !Number.isNaN(at) && now - at <= SIX_HOURS;
    })
    .slice(0, 3);
}

/** The second line of a coding row: error, files and title, last milestone, else the task
 * (the pull request link is drawn by the row itself). */
export function jobLine(j: CodingJob, t: OversightTexts): string {
  if (j.error) return j.error;
  if (j.files && j.files.length > 0) {
    const files = plural(j.files.length, t.coding.file, t.coding.files);
    return j.title ? `${files} · ${j.title}` : files;
  }
  return j.milestones?.[j.milestones.length - 1]?.text || j.task || "";
}

/** Pinned first, then open ones, then the newest change first. */
export function orderTasks(list: readonly ConversationTask[], showDone: boolean): ConversationTask[] {
  const shown = showDone ? [...list] : list.filter((x) => x.status === "open");
  const rank = (x: ConversationTask) => (x.pinned ? 0 : 2) + (x.status === "open" ? 0 : 1);
  return shown.sort((a, b) => {
    const r = rank(a) - rank(b);
    if (r !== 0) return r;
    const au = a.updatedAt ?? "";
    const bu = b.updatedAt ?? "";
    return au === bu ? 0 : au < bu ? 1 : -1;
  });
}
