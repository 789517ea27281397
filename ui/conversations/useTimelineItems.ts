// The rows of the timeline: the loaded list assembled once per list, and the live
// reply appended while this conversation's turn streams.

import { useMemo } from "react";
import type { ChatMessage, RosterEntry } from "./types";
import { assembleTimeline, type TimelineItem } from "./logic/timeline";
import { liveMessage } from "./logic/liveTurn";
import type { TurnState } from "./turnRunner";

export function useTimelineItems(
  messages: ChatMessage[],
  roster: Map<string, RosterEntry>,
  /** The turn when it belongs to this conversation, else null. */
  turn: TurnState | null,
) {
  const base = useMemo(
    () => assembleTimeline(messages, roster),
    [messages, roster],
  );
  const liveText = turn?.liveText ?? "";
  const tools = turn?.tools;
  const speaker = turn?.speaker ?? null;
  const live: TimelineItem | null = useMemo(() => {
    if (!liveText) return null;
    const who = speaker
      ? { speakerBotId: speaker.id, speakerName: speaker.name }
      : undefined;
    return {
      message: liveMessage(liveText, tools ?? [], who),
      folded: 0,
      speakerName: who?.speakerName,
      speaker: who ? roster.get(who.speakerBotId) : undefined,
    };
  }, [liveText, tools, speaker, roster]);
  const items = useMemo(() => (live ? [...base, live] : base), [base, live]);
  return { items, live };
}
