// Messages the page shows before the service has them: the optimistic user message of
// a turn and the partial reply kept after a stop. Each belongs to one conversation
// ("{botId}:{threadId}") and lasts until a list requested after it arrives.

import type { ChatMessage } from "../types";

export interface LocalEntry {
  key: string;
  message: ChatMessage;
  /** When it was added (ms since the epoch). */
  at: number;
}

/** The local messages of one conversation that its loaded list does not cover yet. */
export function pendingLocals(
  locals: readonly LocalEntry[],
  key: string,
  listRequestedAt: number,
): ChatMessage[] {
  return locals
    .filter((l) => l.key === key && l.at >= listRequestedAt)
    .map((l) => l.message);
}

/** Drops the entries every conversation's newest list already covers. */
export function pruneLocals(
  locals: readonly LocalEntry[],
  requestedAt: (key: string) => number,
): LocalEntry[] {
  const kept = locals.filter((l) => l.at >= requestedAt(l.key));
  return kept.length === locals.length ? (locals as LocalEntry[]) : kept;
}

/**
 * The loaded list plus the pending local messages. `hideId` is the reply this page is
 * streaming: the service keeps a growing copy of it, which the live row already shows.
 */
export function mergeLists(
  loaded: ChatMessage[],
  locals: ChatMessage[],
  hideId?: string | null,
): ChatMessage[] {
  const shown = hideId ? loaded.filter((m) => m.id !== hideId) : loaded;
  if (locals.length === 0) return shown;
  return [...shown, ...locals];
}

/** A reply the service is still writing (another tab's turn, or one from before a reload). */
export function isRunning(m: ChatMessage): boolean {
  return (m as { status?: string }).status === "running";
}
