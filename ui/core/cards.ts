// What the conversation hands to the card layer for each card it draws: where the
// card sits in the row, the message that carries it, and the conversation's state and
// actions. The conversation and the cards meet only through these types.
import type { ReactNode } from "react";

export type CardSlot =
  | "ack"
  | "questionDeck"
  | "choices"
  | "handoff"
  | "secretRequest"
  | "approval"
  | "reactions";

/** The fields of a message the cards read; the rest of the record travels along. */
export interface CardMessage {
  id: string;
  role: string;
  text?: string;
  kind?: string;
  workerId?: string;
  fromBotId?: string;
  choices?: unknown;
  choiceCards?: unknown;
  questionDeck?: unknown;
  handoff?: unknown;
  secretRequest?: unknown;
  approval?: unknown;
  reactions?: unknown;
}

export interface CardEnv {
  /** The conversation's bot or room. */
  botId: string;
  isRoom: boolean;
  frontDoor: boolean;
  lang: string;
  /** A turn is being sent: every card's controls wait. */
  sending: boolean;
  /** Send a text as the user's next message (through the composer's submit). */
  submit(text: string): void;
  /** Read the conversation again. */
  reload(): Promise<void>;
  /** A roster entry's display name, else the id. */
  nameOf(id: string): string;
  /** Stop a bot's running work. */
  stopBot(id: string): void;
}

export type CardRenderer = (slot: CardSlot, message: CardMessage, env: CardEnv) => ReactNode;
