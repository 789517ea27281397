// Where later features plug into the conversation column.

import type { ReactNode } from "react";
import type { CardRenderer } from "./MessageRow";
import type { LocalRequestSpec } from "./logic/liveTurn";

export interface ConversationSlots {
  /** Draws the interactive cards of a message (approval, choices, hand-off…). */
  renderCard?: CardRenderer;
  /** Runs after a finished turn, before the thread list is read again. */
  afterTurn?(): Promise<void>;
  /** A reply asked for something on this computer. */
  onLocalRequest?(request: LocalRequestSpec): void;
  /** A chat-mode message is offered to the local-request detector. */
  detectLocalRequest?(text: string): void;
  /** Extra buttons in the header's "More actions" panel. */
  headerActions?: ReactNode;
}
