// Loading and keeping fresh the selected conversation and its threads.

import { useCallback, useEffect, useRef, useState } from "react";
import type { ConversationApi } from "./api";
import type { ChatMessage, ChatThread } from "./types";
import { isRoomId } from "./types";
import { listSignature } from "./logic/timeline";

export const MAIN_THREAD = "main";

/**
 * A reload hands back fresh objects for every message. Keeping the previous object of a
 * message that did not change lets its row skip rendering (rows are memoised by message).
 */
export function reuseUnchanged(
  prev: ChatMessage[],
  next: ChatMessage[],
): ChatMessage[] {
  if (prev.length === 0) return next;
  const byId = new Map(prev.map((m) => [m.id, m]));
  let same = prev.length === next.length;
  const out = next.map((m, i) => {
    const old = byId.get(m.id);
    const keep =
      old && old !== m && JSON.stringify(old) === JSON.stringify(m) ? old : m;
    if (keep !== prev[i]) same = false;
    return keep;
  });
  return same ? prev : out;
}

interface Options {
  api: ConversationApi;
  botId: string;
  /** Bot detail handed over by the bootstrap for the first selection; skips the first load once. */
  initial?: { botId: string; messages: ChatMessage[] } | null;
  sending: boolean;
  roomStreaming: boolean;
  reportFailure(error: unknown): void;
  onBotDetail?(detail: {
    bot?: Record<string, unknown>;
    routines?: unknown[];
    screen?: unknown;
  }): void;
  onApprovals?(approvals: Record<string, unknown>[]): void;
  onSelectionChange?(): void;
}

export function useConversation(o: Options) {
  const { api, botId } = o;
  const room = isRoomId(botId);
  const [threadId, setThreadIdState] = useState(MAIN_THREAD);
  const [messages, setMessages] = useState<ChatMessage[]>(() =>
    o.initial && o.initial.botId === botId ? o.initial.messages : [],
  );
  const [loaded, setLoaded] = useState(
    !!(o.initial && o.initial.botId === botId),
  );
  const [threads, setThreads] = useState<ChatThread[]>([]);
  const [archivedThreads, setArchivedThreads] = useState<ChatThread[] | null>(
    null,
  );

  // Answers for a selection that is no longer current are dropped.
  const current = useRef({ botId, threadId });
  current.current = { botId, threadId };
  const optsRef = useRef(o);
  optsRef.current = o;
  const signature = useRef("");

  const setThreadId = useCallback((id: string) => {
    current.current = { ...current.current, threadId: id };
    setThreadIdState(id);
  }, []);

  const replace = useCallback((list: ChatMessage[]) => {
    signature.current = listSignature(list);
    setMessages((prev) => reuseUnchanged(prev, list));
    setLoaded(true);
  }, []);

  const reload = useCallback(
    async (opts: { quiet?: boolean } = {}) => {
      const id = current.current.botId;
      try {
        if (isRoomId(id)) {
          const detail = await api.groupDetail(id);
          if (current.current.botId !== id) return;
          const list = detail.messages ?? [];
          if (!opts.quiet || listSignature(list) !== signature.current)
            replace(list);
          return;
        }
        const detail = await api.botDetail(id);
        if (current.current.botId !== id) return;
        optsRef.current.onBotDetail?.(detail);
        const thread = current.current.threadId;
        if (thread === MAIN_THREAD) {
          replace(detail.messages ?? []);
          return;
        }
        try {
          const reply = await api.threadMessages(id, thread);
          if (
            current.current.botId === id &&
            current.current.threadId === thread
          )
            replace(reply.messages ?? []);
        } catch {
          // the thread is gone or unreadable: fall back to "main" quietly
          if (
            current.current.botId === id &&
            current.current.threadId === thread
          ) {
            setThreadId(MAIN_THREAD);
            replace(detail.messages ?? []);
          }
        }
      } catch (error) {
        if (!opts.quiet) optsRef.current.reportFailure(error);
      }
    },
    [api, replace, setThreadId],
  );

  const loadThreads = useCallback(
    async (withArchived = archivedThreads !== null) => {
      const id = current.current.botId;
      if (isRoomId(id)) return;
      try {
        const reply = await api.listThreads(id, withArchived);
        if (current.current.botId !== id) return;
        const all = reply.threads ?? [];
        setThreads(all.filter((t) => !t.archived));
        if (withArchived) setArchivedThreads(all.filter((t) => t.archived));
      } catch (error) {
        optsRef.current.reportFailure(error);
      }
    },
    [api, archivedThreads],
  );

  // Selecting another roster entry: back to "main", unread cleared, reloaded.
  const firstRun = useRef(true);
  const skipFirstLoad = useRef(!!(o.initial && o.initial.botId === botId));
  useEffect(() => {
    if (!firstRun.current) {
      setThreadId(MAIN_THREAD);
      setMessages([]);
      setLoaded(false);
      setArchivedThreads(null);
      optsRef.current.onSelectionChange?.();
    }
    firstRun.current = false;
    setThreads([]);
    if (!room) void loadThreads(false);
  }, [botId]); // eslint-disable-line react-hooks/exhaustive-deps

  // Poll: 1.5 s during a turn, 4 s otherwise; ticks do nothing while hidden. Restarting
  // (new selection or interval) loads at once, except right after the bootstrap's load.
  const interval = o.sending ? 1500 : 4000;
  useEffect(() => {
    if (skipFirstLoad.current) skipFirstLoad.current = false;
    else void reload();
    const timer = window.setInterval(() => {
      if (document.hidden) return;
      const opts = optsRef.current;
      if (isRoomId(current.current.botId)) {
        if (!opts.roomStreaming) void reload({ quiet: true });
      } else {
        void opts.api.screen?.(current.current.botId).catch(() => undefined);
      }
      void opts.api.approvals().then(
        (r) => opts.onApprovals?.(r.approvals ?? []),
        () => undefined,
      );
    }, interval);
    return () => window.clearInterval(timer);
  }, [botId, interval, reload]);

  const switchThread = useCallback(
    (id: string) => {
      setThreadId(id);
      setMessages([]);
      void reload();
    },
    [reload, setThreadId],
  );

  const threadOps = {
    switchTo: switchThread,
    async create() {
      const id = current.current.botId;
      try {
        const reply = await api.createThread(id);
        if (!reply.thread || current.current.botId !== id) return;
        setThreads((list) => [
          reply.thread!,
          ...list.filter((t) => t.id !== reply.thread!.id),
        ]);
        setThreadId(reply.thread.id);
        replace([]);
      } catch (error) {
        o.reportFailure(error);
      }
    },
    async rename(thread: string, title: string) {
      try {
        await api.updateThread(current.current.botId, thread, { title });
        await loadThreads();
      } catch (error) {
        o.reportFailure(error);
      }
    },
    async setArchived(thread: string, archived: boolean) {
      try {
        await api.updateThread(current.current.botId, thread, { archived });
        if (archived && current.current.threadId === thread)
          switchThread(MAIN_THREAD);
        await loadThreads(true);
      } catch (error) {
        o.reportFailure(error);
      }
    },
    async remove(thread: string) {
      try {
        await api.deleteThread(current.current.botId, thread);
        if (current.current.threadId === thread) switchThread(MAIN_THREAD);
        await loadThreads();
      } catch (error) {
        o.reportFailure(error);
      }
    },
    loadArchived: () => loadThreads(true),
    reloadList: () => loadThreads(),
  };

  return {
    threadId,
    messages,
    setMessages,
    loaded,
    reload,
    threads,
    archivedThreads,
    threadOps,
    viewKey: `${botId}:${threadId}`,
  };
}
