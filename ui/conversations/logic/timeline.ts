// Turning a loaded message list into timeline rows: repeat folding, teammate messages and
// outcome enrichment, in that order.

import type { ChatMessage, RosterEntry } from "../types";
import { enrichMessage } from "./outcome";

export interface TimelineItem {
  message: ChatMessage;
  /** Number of identical copies folded into this row (0 when none). */
  folded: number;
  /** The speaker's roster entry, when the row has a speaker. */
  speaker?: RosterEntry;
  speakerName?: string;
}

export function foldRepeats(
  messages: ChatMessage[],
): { message: ChatMessage; folded: number }[] {
  const out: { message: ChatMessage; folded: number }[] = [];
  for (const message of messages) {
    const prev = out[out.length - 1];
    if (
      prev &&
      message.role === "assistant" &&
      prev.message.role === "assistant" &&
      message.text &&
      message.text === prev.message.text
    ) {
      prev.folded += 1;
      continue;
    }
    out.push({ message, folded: 0 });
  }
  return out;
}

export function asTeammateMessage(
  message: ChatMessage,
  roster: Map<string, RosterEntry>,
): ChatMessage {
  if (!message.fromBotId) return message;
  const bot = roster.get(message.fromBotId);
  const name = bot?.name || message.fromBotId;
  return {
    ...message,
    role: "assistant",
    speakerBotId: message.fromBotId,
    speakerName: `${name} · teammate`,
  };
}

// Enrichment is pure per message object; cache by identity so polling that hands back
// the same objects, and a streaming turn, never recompute finished rows.
const enriched = new WeakMap<
  ChatMessage,
  { roster: Map<string, RosterEntry>; row: ChatMessage }
>();
function enrichCached(
  message: ChatMessage,
  roster: Map<string, RosterEntry>,
): ChatMessage {
  const hit = enriched.get(message);
  if (hit && hit.roster === roster) return hit.row;
  const row = enrichMessage(asTeammateMessage(message, roster));
  enriched.set(message, { roster, row });
  return row;
}

export function assembleTimeline(
  messages: ChatMessage[],
  roster: Map<string, RosterEntry>,
): TimelineItem[] {
  return foldRepeats(messages).map(
    ({ message, folded }) => {
      const m = enrichCached(message, roster);
      const speakerId = m.speakerBotId;
      return {
        message: m,
        folded,
        speaker: speakerId ? roster.get(speakerId) : undefined,
        speakerName: m.speakerName,
      };
    },
  );
}

/** Signature of a list: id, text length and reactions per message, joined by "|". */
export function listSignature(messages: ChatMessage[]): string {
  return messages
    .map((m) => {
      const reactions = (m.reactions ?? [])
        .map((r) => `${r.by ?? ""}${r.emoji ?? ""}`)
        .join(",");
      return `${m.id}:${(m.text ?? "").length}:${reactions}`;
    })
    .join("|");
}
