// The calls the conversation column makes. `BotApiClient` provides each of them under
// the same operation name; tests and benchmarks hand in their own implementation.

import type {
  ChatMessage,
  ChatThread,
  MessageAttachment,
  TurnStep,
} from "./types";
import type { ToolEventInput } from "./logic/liveTurn";

export interface ChatTurnOptions {
  attachments?: MessageAttachment[];
  mode?: string;
  skillId?: string;
  model?: string;
  locale?: string;
  threadId?: string;
  signal?: AbortSignal;
  onStart?(id: string): void;
  onPlan?(plan: unknown[]): void;
  onStep?(step: TurnStep): void;
  onToolEvent?(event: ToolEventInput): void;
  onStatus?(label: string): void;
  onReset?(): void;
  onDelta?(piece: string): void;
}

export interface ChatTurnResult {
  assistantText: string;
  id?: string;
  stopped?: boolean;
  fallbackFrom?: string[];
  model?: string;
}

export interface BotDetailReply {
  bot?: Record<string, unknown>;
  messages?: ChatMessage[];
  routines?: { id: string; title?: string }[];
  screen?: unknown;
}

export interface ConversationApi {
  botDetail(botId: string): Promise<BotDetailReply>;
  threadMessages(
    botId: string,
    threadId: string,
  ): Promise<{ messages?: ChatMessage[] }>;
  groupDetail(roomId: string): Promise<{ messages?: ChatMessage[] }>;
  listThreads(
    botId: string,
    archived: boolean,
  ): Promise<{ threads?: ChatThread[] }>;
  createThread(botId: string): Promise<{ thread?: ChatThread }>;
  updateThread(
    botId: string,
    threadId: string,
    body: { title?: string; archived?: boolean },
  ): Promise<unknown>;
  deleteThread(botId: string, threadId: string): Promise<unknown>;
  updateBot(botId: string, body: { unread?: boolean }): Promise<unknown>;
  shareMessage(botId: string, messageId: string): Promise<{ url?: string }>;
  approvals(): Promise<{ approvals?: Record<string, unknown>[] }>;
  chat(
    botId: string,
    text: string,
    options: ChatTurnOptions,
  ): Promise<ChatTurnResult>;
  groupChatStream?(
    roomId: string,
    text: string,
    options: {
      locale?: string;
      signal?: AbortSignal;
      onEvent(event: Record<string, unknown>): void;
    },
  ): Promise<unknown>;
  uploadAttachment(
    botId: string,
    file: File,
  ): Promise<{ attachment?: MessageAttachment }>;
  stopBot(botId: string): Promise<unknown>;
  createSkill(body: {
    name: string;
    nameZh: string;
    description: string;
    descriptionZh: string;
    instructions: string;
  }): Promise<unknown>;
  screen?(botId: string): Promise<unknown>;
  /** The workspace's skills (read again after "Save as play"). */
  skills?(): Promise<{ skills?: unknown[] }>;
  /** The coordinator's desk: what it does now, did, does next. */
  desk?(): Promise<{ desk?: unknown }>;
  /** One background task with its milestones and result. */
  getWorker?(id: string): Promise<{ worker?: WorkerRecord }>;
  /** The bot's background tasks. */
  listWorkers?(botId: string): Promise<{ workers?: WorkerRecord[] }>;
  /** Stops every queued or running background task. */
  stopAllWorkers?(): Promise<unknown>;
}

export interface WorkerRecord {
  id: string;
  title?: string;
  status?: string;
  milestones?: { at?: string; text?: string }[];
  result?: string;
}
