// What the user has prepared in the composer of one conversation: the typed text, the
// reply quote and the uploaded attachments. Kept per roster entry, so moving to another
// chat and back finds them again.

import type { MessageAttachment } from "../types";

export interface Draft {
  input: string;
  quote: string | null;
  pending: MessageAttachment[];
}

export const EMPTY_DRAFT: Draft = Object.freeze({
  input: "",
  quote: null,
  pending: [],
}) as Draft;

export type DraftMap = Readonly<Record<string, Draft>>;

export type DraftChange = Partial<Draft> | ((draft: Draft) => Partial<Draft>);

/** The map with one conversation's draft changed; an empty draft is removed. */
export function changeDraft(
  map: DraftMap,
  key: string,
  change: DraftChange,
): DraftMap {
  const before = map[key] ?? EMPTY_DRAFT;
  const after = {
    ...before,
    ...(typeof change === "function" ? change(before) : change),
  };
  const next = { ...map };
  if (!after.input && !after.quote && after.pending.length === 0)
    delete next[key];
  else next[key] = after;
  return next;
}

export const draftOf = (map: DraftMap, key: string): Draft =>
  map[key] ?? EMPTY_DRAFT;
