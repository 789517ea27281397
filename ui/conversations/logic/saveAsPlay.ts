// Building a reusable skill ("play") from the last finished exchange of a conversation.

import type { ChatMessage, TurnStep } from "../types";
import { looksLikeRawApiError } from "./rawApiError";

export function shorten(text: string, max: number): string {
  const flat = (text ?? "").replace(/\s+/g, " ").trim();
  if (!flat) return "Saved workflow";
  return flat.length > max ? flat.slice(0, max - 1) + "…" : flat;
}

export interface PlayDraft {
  name: string;
  nameZh: string;
  description: string;
  descriptionZh: string;
  instructions: string;
}

// A reply that failed, was stopped or is still being written is no example to follow.
const UNFINISHED = new Set(["error", "failed", "stopped", "running"]);
function ended(m: ChatMessage): boolean {
  const r = m as { status?: string; error?: unknown; stopped?: boolean };
  if (m.role !== "assistant") return true;
  if (UNFINISHED.has(r.status ?? "") || r.error || r.stopped) return false;
  const outcome = m.journal?.outcome ?? m.summary?.outcome;
  return outcome !== "failed" && outcome !== "stopped";
}

const isFinished = (m: ChatMessage) =>
  m.id !== "streaming" &&
  !m.id.startsWith("local-stop-") &&
  !!(m.text ?? "").trim() &&
  !looksLikeRawApiError(m.text ?? "") &&
  ended(m);

function stepLine(step: TurnStep, i: number): string {
  const title = step.title || step.kind || "Step";
  const detail =
    step.detail !== undefined && step.detail !== "" ? ` — ${step.detail}` : "";
  return `${i + 1}. ${title}${detail}`;
}

/** The skill for the last exchange, or null when there is no qualifying exchange. */
export function buildPlay(messages: ChatMessage[]): PlayDraft | null {
  const list = messages.filter(isFinished);
  let replyAt = -1;
  for (let i = list.length - 1; i >= 0; i--) {
    if (list[i].role === "assistant") {
      replyAt = i;
      break;
    }
  }
  if (replyAt <= 0) return null;
  let userAt = -1;
  for (let i = replyAt - 1; i >= 0; i--) {
    if (list[i].role === "user") {
      userAt = i;
      break;
    }
  }
  if (userAt < 0) return null;
  const user = list[userAt].text.trim();
  const reply = list[replyAt].text.trim();
  let steps = list[replyAt].steps ?? [];
  if (steps.length === 0)
    steps = list.slice(userAt, replyAt + 1).flatMap((m) => m.steps ?? []);
  const sequence = steps.length
    ? steps.map(stepLine).join("\n")
    : `1. Follow the method that produced:\n${reply.slice(0, 1200)}`;
  const instructions = [
    `When to use: similar requests to: "${user.slice(0, 400)}"`,
    "Required inputs: only what the user provided or a connector already connected. Do not invent source data.",
    "Sequence:",
    sequence,
    "How to validate: the result should match the format of the saved example.",
    `What to return:\n${reply.slice(0, 1200)}`,
    "Approvals: sending, purchasing, deleting, publishing, or production changes require approval. A reaction or acknowledgement is not approval.",
    "If a source is missing or stale, report the failure instead of using old data.",
  ].join("\n\n");
  const name = shorten(user, 42);
  const description = shorten(reply, 80);
  return {
    name,
    nameZh: name,
    description,
    descriptionZh: description,
    instructions,
  };
}
