// Small rules of the conversation column: which approvals wait here, whether the status
// line shows, and the composer's placeholder.

import type { PendingApproval } from "../../core/workspace/context";
import type { ConversationTexts } from "../texts";

/** Approvals of this bot that still wait for an answer. */
export function waitingHere(
  approvals: readonly PendingApproval[],
  botId: string,
): PendingApproval[] {
  return approvals.filter(
    (a) => a.botId === botId && (a.status ?? "pending") === "pending",
  );
}

export interface StatusInputs {
  desktop: boolean;
  cloudAgentOnline: boolean | null | undefined;
  frontDoor: boolean;
  hasMessages: boolean;
}

/** The status line shows in the desktop program, when the cloud agent is down, and
 * on the front door once it has a conversation. */
export function statusShown(s: StatusInputs): boolean {
  return (
    s.desktop || s.cloudAgentOnline === false || (s.frontDoor && s.hasMessages)
  );
}

export function composerPlaceholder(
  t: ConversationTexts,
  s: { sending: boolean; frontDoor: boolean; name: string },
): string {
  if (s.sending) return t.placeholderRunning;
  return s.frontDoor ? t.placeholderFrontDoor : t.placeholder(s.name);
}
