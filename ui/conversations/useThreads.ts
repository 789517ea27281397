// A bot's threads: the list (archived ones once asked for) and the thread bar's
// operations. The list is one cached query per bot, so the sidebar's side chats and
// the thread bar read the same answer.

import { useCallback, useMemo, useState } from "react";
import { opKey, useOp, useQueryClient } from "../core/query";
import type { ConversationApi } from "./api";
import type { ChatThread } from "./types";
import { isRoomId } from "./types";
import { MAIN_THREAD } from "./useConversation";

export const threadsKey = (botId: string, archived: boolean) =>
  opKey("listThreads", [botId, archived]);

export interface ThreadOps {
  switchTo(id: string): void;
  create(): Promise<void>;
  rename(id: string, title: string): Promise<void>;
  setArchived(id: string, archived: boolean): Promise<void>;
  remove(id: string): Promise<void>;
  loadArchived(): Promise<void>;
  reloadList(): Promise<void>;
}

interface Options {
  api: ConversationApi;
  botId: string;
  threadId: string;
  switchThread(id: string): void;
  reportFailure(error: unknown): void;
}

export function useThreads({
  api,
  botId,
  threadId,
  switchThread,
  reportFailure,
}: Options) {
  const qc = useQueryClient();
  const bot = !!botId && !isRoomId(botId);
  // Archived threads are read once the user opens that list, per bot.
  const [archivedFor, setArchivedFor] = useState<string | null>(null);
  const withArchived = archivedFor === botId;
  const list = useOp(
    "listThreads",
    async () => (await api.listThreads(botId, withArchived)).threads ?? [],
    [botId, withArchived],
    { enabled: bot },
  );
  const all = list.data;
  const threads = useMemo(
    () => (all ?? []).filter((t) => !t.archived),
    [all],
  );
  const archived = useMemo(
    () => (withArchived && all ? all.filter((t) => t.archived) : null),
    [all, withArchived],
  );

  const refresh = useCallback(async () => {
    await qc.invalidateQueries({ queryKey: opKey("listThreads", [botId]) });
  }, [qc, botId]);

  const guarded = useCallback(
    async (work: () => Promise<unknown>) => {
      try {
        await work();
      } catch (error) {
        reportFailure(error);
      }
    },
    [reportFailure],
  );

  const ops: ThreadOps = useMemo(
    () => ({
      switchTo: switchThread,
      create: () =>
        guarded(async () => {
          const reply = await api.createThread(botId);
          const thread = reply.thread;
          if (!thread) return;
          qc.setQueryData<ChatThread[]>(threadsKey(botId, withArchived), (l) => [
            thread,
            ...(l ?? []).filter((t) => t.id !== thread.id),
          ]);
          qc.setQueryData(opKey("conversation", [botId, thread.id]), {
            messages: [],
            requestedAt: Date.now(),
          });
          switchThread(thread.id);
        }),
      rename: (id, title) =>
        guarded(async () => {
          await api.updateThread(botId, id, { title });
          await refresh();
        }),
      setArchived: (id, value) =>
        guarded(async () => {
          await api.updateThread(botId, id, { archived: value });
          if (value && threadId === id) switchThread(MAIN_THREAD);
          setArchivedFor(botId);
          await refresh();
        }),
      remove: (id) =>
        guarded(async () => {
          await api.deleteThread(botId, id);
          if (threadId === id) switchThread(MAIN_THREAD);
          await refresh();
        }),
      loadArchived: async () => setArchivedFor(botId),
      reloadList: refresh,
    }),
    [api, botId, threadId, withArchived, switchThread, guarded, refresh, qc],
  );

  return { threads, archived, ops };
}
