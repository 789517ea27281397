// The conversation calls made through the page's one API client.

import type { BotApiClient } from "../core/api/client";
import type { ConversationApi } from "./api";

type Reply = Record<string, unknown>;

export function conversationApi(client: BotApiClient): ConversationApi {
  const c = client as unknown as Record<
    string,
    (...args: unknown[]) => Promise<Reply>
  >;
  return {
    botDetail: (id) => c.botDetail(id),
    threadMessages: (id, threadId) => c.threadMessages(id, { threadId }),
    groupDetail: (id) => c.groupDetail(id),
    listThreads: (id, archived) =>
      c.listThreads(id, archived ? { archived: true } : {}),
    createThread: (id) => c.createThread(id, {}),
    updateThread: (id, threadId, body) => c.updateThread(id, threadId, body),
    deleteThread: (id, threadId) => c.deleteThread(id, threadId),
    updateBot: (id, body) => c.updateBot(id, body),
    shareMessage: (id, messageId) => c.shareMessage(id, messageId, {}),
    approvals: () => c.approvals(),
    chat: (id, text, options) =>
      client.chat(id, text, options as Parameters<BotApiClient["chat"]>[2]),
    groupChatStream: (id, text, options) =>
      client.groupChatStream(
        id,
        text,
        options as Parameters<BotApiClient["groupChatStream"]>[2],
      ),
    uploadAttachment: (id, file) =>
      client.uploadAttachment(id, file, file.name),
    stopBot: (id) => c.stopBot(id),
    createSkill: (body) => c.createSkill(body),
    screen: (id) => c.screen(id),
    skills: () => c.skills(),
    desk: () => c.desk(),
    getWorker: (id) => c.getWorker(id),
    listWorkers: (botId) => c.listWorkers({ botId }),
    stopAllWorkers: () => c.stopAllWorkers({}),
  } as ConversationApi;
}
