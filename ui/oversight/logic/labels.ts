// Status words → label and tone, for runs, workers, coding jobs, journal outcomes
// and audit events. Words the tables don't know show as they come.
import type { OversightTexts } from "../../i18n/oversight";

export type Tone = "neutral" | "ok" | "warn" | "bad" | "idle";

export interface Badge {
  label: string;
  tone: Tone;
}

const RUN_TONES: Record<string, Tone> = {
  running: "warn",
  waiting_question: "warn",
  waiting_approval: "warn",
  done: "ok",
  failed: "bad",
  error: "bad",
  stopped: "idle",
  paused: "warn",
};

export function runBadge(status: string | undefined, t: OversightTexts): Badge {
  const s = status ?? "";
  const tone = RUN_TONES[s];
  return tone ? { label: t.runs.status[s] ?? s, tone } : { label: s, tone: "idle" };
}

const AUDIT_TONES: Record<string, Tone> = {
  approval_created: "neutral",
  approval_approved: "ok",
  approval_always_allowed: "ok",
  approval_always_revoked: "warn",
  approval_denied: "warn",
  approval_expired: "warn",
  action_blocked: "warn",
  draft_edited: "neutral",
  sent: "ok",
  send_failed: "bad",
  secret_requested: "neutral",
  secret_provided: "neutral",
  secret_cancelled: "neutral",
};

export function auditBadge(event: string | undefined, t: OversightTexts): Badge {
  const e = event ?? "";
  const tone = AUDIT_TONES[e];
  return tone ? { label: t.audit.events[e] ?? e, tone } : { label: e, tone: "neutral" };
}

export const AUDIT_EVENTS = Object.keys(AUDIT_TONES);

const WORKER_TONES: Record<string, Tone> = {
  queued: "idle",
  running: "warn",
  done: "ok",
  failed: "bad",
  stopped: "idle",
};

export function workerBadge(status: string | undefined, t: OversightTexts): Badge {
  const s = status ?? "";
  return { label: t.workers.status[s] ?? s, tone: WORKER_TONES[s] ?? "idle" };
}

export function workerActive(status: string | undefined): boolean {
  return status === "queued" || status === "running";
}

const CODING_ACTIVE = new Set(["queued", "cloning", "working", "awaiting_approval", "opening_pr"]);

export function codingActive(status: string | undefined): boolean {
  return CODING_ACTIVE.has(status ?? "");
}

export function codingBadge(status: string | undefined, t: OversightTexts): Badge {
  const s = status ?? "";
  const tone: Tone = codingActive(s) ? "warn" : s === "pr_opened" ? "ok" : s === "failed" ? "bad" : "idle";
  return { label: t.coding.status[s] ?? s, tone };
}

export const JOURNAL_OUTCOMES = ["completed", "partial", "failed", "waiting", "stopped"] as const;

const OUTCOME_TONES: Record<string, Tone> = {
  completed: "ok",
  partial: "warn",
  failed: "bad",
  waiting: "warn",
  stopped: "idle",
};

export function outcomeBadge(outcome: string | undefined, t: OversightTexts): Badge {
  const o = outcome ?? "";
  return { label: t.journal.outcomes[o] ?? o, tone: OUTCOME_TONES[o] ?? "idle" };
}

/** The mark of a task's status. */
export function taskMark(status: string | undefined): string {
  return status === "done" ? "✔" : status === "dismissed" ? "–" : "○";
}
