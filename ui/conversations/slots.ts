// Where later features plug into the conversation column.

import type { ReactNode } from "react";
import type { CardEnv, CardRenderer } from "../core/cards";
import type { LocalRequest } from "../core/localMarker";
import type { PendingApproval } from "../core/workspace/context";

export interface ConversationSlots {
  /** Draws the interactive cards of a message (approval, choices, hand-off…). */
  renderCard?: CardRenderer;
  /** Runs after a finished turn, before the thread list is read again. */
  afterTurn?(): Promise<void>;
  /** A reply asked for something on this computer. */
  onLocalRequest?(request: LocalRequest): void;
  /** A chat-mode message is offered to the local-request detector. */
  detectLocalRequest?(text: string): void;
  /** Drawn above the timeline (the local-computer request); `send` posts a message here. */
  top?(send: (text: string) => void): ReactNode;
  /** Drawn above the composer: this bot's pending approvals (the consent dock). */
  dock?(approvals: PendingApproval[], env: CardEnv): ReactNode;
  /** Extra buttons in the header's "More actions" panel; `close` closes the panel. */
  headerActions?(close: () => void): ReactNode;
}
