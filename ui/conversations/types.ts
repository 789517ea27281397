// Records of a conversation as the service returns them, plus the client-only live pieces.
// Where the generated record (contract/catalogue.json) already has the shape the column
// reads, it is used as is; the local ones below read a record more strictly or more
// loosely than the catalogue states it.

import type {
  ChatMessage as ChatMessageRecord,
  ChatThread as ChatThreadRecord,
  MessageAttachment as MessageAttachmentRecord,
  TurnStep as TurnStepRecord,
} from "../core/api/records";

export type ToolCall = NonNullable<ChatMessageRecord["toolCalls"]>[number];

export interface TurnEvent {
  id: string;
  kind: string;
  label: string;
  labelZh?: string;
  count?: number;
}

export type Outcome =
  "completed" | "partial" | "waiting" | "stopped" | "failed";

export interface TurnSummary {
  title: string;
  titleZh?: string;
  outcome: Outcome;
  body: string;
  bodyZh?: string;
}

export interface TurnJournal {
  outcome: Outcome;
  summary: string;
  attempted: number;
  succeeded: number;
  failed: number;
  nextAction?: "answer" | "retry";
}

export type TurnStep = TurnStepRecord;
export type StepSource = NonNullable<TurnStep["sources"]>[number];

export interface AppCard {
  kind?: string;
  url: string;
  title?: string;
  source?: string;
  description?: string;
}

/** An attachment as a message shows it: the record's fields the chip reads, always named. */
export interface MessageAttachment
  extends Pick<MessageAttachmentRecord, "id" | "kind" | "sizeLabel" | "ocr"> {
  name: string;
}

export interface Reaction {
  by?: string;
  emoji?: string;
}

export type ChatThread = ChatThreadRecord;

// Cards of the interactive-card layer travel as opaque records here; that layer draws them.
export type CardRecord = Record<string, unknown> & { id?: string };

export interface ChatMessage {
  id: string;
  botId?: string;
  role: string;
  text: string;
  time?: string;
  kind?: string;
  workerId?: string;
  mode?: string;
  fromBotId?: string;
  speakerBotId?: string;
  speakerName?: string;
  pass?: boolean;
  toolCalls?: ToolCall[];
  events?: TurnEvent[];
  summary?: TurnSummary;
  journal?: TurnJournal;
  statusHint?: string;
  statusHintZh?: string;
  plan?: string[];
  steps?: TurnStep[];
  appCards?: AppCard[];
  choices?: CardRecord;
  choiceCards?: CardRecord[];
  questionDeck?: CardRecord;
  screenshotUrl?: string;
  screenshotCaption?: string;
  handoff?: CardRecord;
  secretRequest?: CardRecord;
  approval?: CardRecord;
  approvalId?: string;
  attachments?: MessageAttachment[];
  reactions?: Reaction[];
}

export interface LiveToolEvent {
  index: number;
  name: string;
  title?: string;
  titleZh?: string;
  argsSummary?: string;
  phase: string;
  ms?: number;
  log?: unknown;
  diff?: unknown;
}

export type WorkMode = "chat" | "agent" | "plan";

/** A roster entry as far as the conversation column needs it. */
export interface RosterEntry {
  id: string;
  name?: string;
  nameZh?: string;
  role?: string;
  roleZh?: string;
  kind?: string;
  unread?: boolean;
  memberIds?: string[];
  face?: { color?: string; icon?: string; shape?: string };
}

export function isRoomId(id: string): boolean {
  return id.startsWith("room-") || id.startsWith("grp-");
}

export function isCoordinator(bot: RosterEntry | undefined): boolean {
  return !!bot && (bot.kind === "coordinator" || bot.id === "chief-of-staff");
}
