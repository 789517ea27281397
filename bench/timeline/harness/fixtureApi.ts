// An in-page stand-in for the service, for the timeline benchmark and the rendering
// checks that need exact message lists (large conversations, hostile Markdown).

import type {
  ConversationApi,
  ChatTurnOptions,
} from "../../../ui/conversations/api";
import type { ChatMessage, ChatThread } from "../../../ui/conversations/types";

export interface FixtureControl {
  messages: ChatMessage[];
  threads: ChatThread[];
  /** Pieces streamed by the next turn, and the delay between them. */
  reply: string[];
  replyDelayMs: number;
  sent: { text: string; options: ChatTurnOptions }[];
  /** Models named as not answering in the next reply, and the model that did. */
  fallback?: { from: string[]; model?: string };
  stops: number;
}

export function createFixtureApi(control: FixtureControl): ConversationApi {
  const wait = (ms: number, signal?: AbortSignal) =>
    new Promise<void>((resolve, reject) => {
      const id = setTimeout(resolve, ms);
      signal?.addEventListener("abort", () => {
        clearTimeout(id);
        reject(new DOMException("aborted", "AbortError"));
      });
    });
  return {
    async botDetail() {
      return { messages: control.messages.slice() };
    },
    async threadMessages() {
      return { messages: [] };
    },
    async groupDetail() {
      return { messages: control.messages.slice() };
    },
    async listThreads() {
      return { threads: control.threads };
    },
    async createThread() {
      const thread = { id: `t-${Date.now()}`, title: "New chat" };
      control.threads.push(thread);
      return { thread };
    },
    async updateThread() {
      return {};
    },
    async deleteThread() {
      return {};
    },
    async updateBot() {
      return {};
    },
    async shareMessage(_b, id) {
      return { url: `/share/${id}` };
    },
    async approvals() {
      return { approvals: [] };
    },
    async chat(_botId, text, options) {
      control.sent.push({ text, options });
      let gathered = "";
      for (const piece of control.reply) {
        await wait(control.replyDelayMs, options.signal);
        gathered += piece;
        options.onDelta?.(piece);
      }
      const id = `m-${Date.now()}`;
      control.messages.push({ id: `u-${id}`, role: "user", text });
      control.messages.push({ id, role: "assistant", text: gathered });
      return control.fallback
        ? {
            assistantText: gathered,
            id,
            fallbackFrom: control.fallback.from,
            model: control.fallback.model,
          }
        : { assistantText: gathered, id };
    },
    async groupChatStream(_roomId, text, options) {
      control.sent.push({ text, options: {} });
      control.messages.push({ id: `ru-${Date.now()}`, role: "user", text });
      options.onEvent({ type: "speaker", botId: "writer", name: "Quill" });
      let gathered = "";
      for (const piece of control.reply) {
        await wait(control.replyDelayMs, options.signal);
        gathered += piece;
        options.onEvent({ type: "delta", delta: piece });
      }
      const message = {
        id: `rm-${Date.now()}`,
        role: "assistant",
        text: gathered,
        speakerBotId: "writer",
        speakerName: "Quill",
      };
      control.messages.push(message);
      options.onEvent({ type: "message", message });
      options.onEvent({ type: "speaker_done" });
    },
    async uploadAttachment(_b, file) {
      return {
        attachment: { id: `a-${file.name}`, name: file.name, kind: "other" },
      };
    },
    async stopBot() {
      control.stops++;
      return {};
    },
    async createSkill() {
      return {};
    },
  };
}
