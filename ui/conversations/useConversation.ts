// The selected conversation's messages: one cached query per "{botId}:{threadId}",
// polled at 1.5 s during a turn and 4 s otherwise (never while the page is hidden),
// plus the messages this page added locally until a newer list covers them.

import { useCallback, useMemo, useState } from "react";
import { opKey, useOp, useQueryClient } from "../core/query";
import type { ConversationApi } from "./api";
import type { ChatMessage } from "./types";
import { isRoomId } from "./types";
import {
  mergeLists,
  pendingLocals,
  pruneLocals,
  type LocalEntry,
} from "./logic/localMessages";

export const MAIN_THREAD = "main";
export const POLL_IDLE_MS = 4000;
export const POLL_TURN_MS = 1500;

export interface ConversationSnapshot {
  messages: ChatMessage[];
  /** When the request for this list began; local messages added before it are in it. */
  requestedAt: number;
  bot?: Record<string, unknown>;
  routines?: { id: string; title?: string }[];
  /** The thread could not be read: this is the main thread's list. */
  fellBack?: boolean;
}

/** Reads one conversation: a room's detail, a bot's main thread, or one of its threads. */
export async function loadConversation(
  api: ConversationApi,
  botId: string,
  threadId: string,
  now: () => number = Date.now,
): Promise<ConversationSnapshot> {
  const requestedAt = now();
  if (isRoomId(botId)) {
    const detail = await api.groupDetail(botId);
    return { messages: detail.messages ?? [], requestedAt };
  }
  const detail = await api.botDetail(botId);
  const base = {
    requestedAt,
    bot: detail.bot,
    routines: Array.isArray(detail.routines) ? detail.routines : undefined,
  };
  if (threadId === MAIN_THREAD) return { ...base, messages: detail.messages ?? [] };
  try {
    const reply = await api.threadMessages(botId, threadId);
    return { ...base, messages: reply.messages ?? [] };
  } catch {
    // the thread is gone or unreadable: the main thread, quietly
    return { ...base, messages: detail.messages ?? [], fellBack: true };
  }
}

const NO_MESSAGES: ChatMessage[] = [];

export const conversationKey = (botId: string, threadId: string) =>
  opKey("conversation", [botId, threadId]);

interface Options {
  api: ConversationApi;
  botId: string;
  threadId: string;
  /** A turn of this window is running (faster polling). */
  sending: boolean;
  /** A room turn streams: the room is not polled meanwhile. */
  roomStreaming: boolean;
  /** What the bootstrap already loaded; the first load is skipped once. */
  initial?: { botId: string; messages: ChatMessage[] } | null;
  /** The reply this window streams; the service's growing copy of it is hidden. */
  liveReplyId?: string | null;
}

export function useConversation(o: Options) {
  const { api, botId, threadId } = o;
  const qc = useQueryClient();
  const viewKey = `${botId}:${threadId}`;
  const seeded =
    o.initial && o.initial.botId === botId && threadId === MAIN_THREAD
      ? { messages: o.initial.messages, requestedAt: 0 }
      : undefined;
  const pollMs = o.sending ? POLL_TURN_MS : POLL_IDLE_MS;
  const query = useOp<ConversationSnapshot>(
    "conversation",
    () => loadConversation(api, botId, threadId),
    [botId, threadId],
    {
      enabled: !!botId,
      pollMs: isRoomId(botId) && o.roomStreaming ? false : pollMs,
      initialData: seeded,
    },
  );
  const snapshot = query.data;

  // The query cache shares structure between answers: a message that did not change
  // keeps its object, so its memoised row does not render again.
  const messagesOfKey = snapshot?.messages ?? NO_MESSAGES;

  const [locals, setLocals] = useState<LocalEntry[]>([]);
  const requestedAt = snapshot?.requestedAt ?? 0;
  const shownLocals = useMemo(
    () => pendingLocals(locals, viewKey, requestedAt),
    [locals, viewKey, requestedAt],
  );
  const messages = useMemo(
    () => mergeLists(messagesOfKey, shownLocals, o.liveReplyId),
    [messagesOfKey, shownLocals, o.liveReplyId],
  );

  /** Adds a local message to the conversation `key` (the one a turn was sent in). */
  const appendLocal = useCallback(
    (key: string, message: ChatMessage) =>
      setLocals((list) => [
        ...pruneLocals(
          list,
          (k) =>
            qc.getQueryData<ConversationSnapshot>(
              opKey("conversation", k.split(":")),
            )?.requestedAt ?? 0,
        ),
        { key, message, at: Date.now() },
      ]),
    [qc],
  );
  const removeLocals = useCallback(
    (text: string) =>
      setLocals((list) => list.filter((l) => l.message.text !== text)),
    [],
  );

  /** Reads a conversation again now (this one unless another is named). */
  const reload = useCallback(
    (key: [string, string] = [botId, threadId]) =>
      qc.refetchQueries({ queryKey: conversationKey(...key), exact: true }),
    [qc, botId, threadId],
  );

  return {
    viewKey,
    messages,
    loadedMessages: messagesOfKey,
    loaded: snapshot !== undefined,
    snapshot,
    appendLocal,
    removeLocals,
    reload,
  };
}
