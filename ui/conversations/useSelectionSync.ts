// Keeping the world in step with the open conversation: a thread that vanished sends
// the view back to "main", the detail's bot record refreshes the roster entry, an
// unread bot or thread is marked read, and the app's events reach this view.

import { useEffect } from "react";
import { useAppEvent } from "../core/events";
import type { RosterEntry } from "./types";
import type { Host } from "./useHost";
import type { ThreadOps } from "./useThreads";

export interface FocusRequest {
  /** "{botId}:{threadId}" of the conversation that holds the message. */
  key: string;
  id: string;
  botId: string;
  threadId: string;
  /** The thread has been opened; the user may leave it again. */
  opened: boolean;
}

export function useSelectionSync(o: {
  host: Host;
  botId: string;
  bot: RosterEntry | undefined;
  room: boolean;
  fellBack: boolean | undefined;
  detailBot: Record<string, unknown> | undefined;
  updateBot(botId: string, body: { unread: boolean }): Promise<unknown>;
  reload(): Promise<void>;
  threadOps: ThreadOps;
  focus: FocusRequest | null;
  onFocus(request: FocusRequest): void;
}) {
  const { botId, bot, room, fellBack, detailBot, updateBot } = o;
  const { threadId, switchThread, patchRoster, unreadFor, markThreadRead } =
    o.host;

  useEffect(() => {
    if (fellBack && threadId !== "main") switchThread("main");
  }, [fellBack, threadId, switchThread]);

  useEffect(() => {
    if (!detailBot || !bot) return;
    const entry = bot as unknown as Record<string, unknown>;
    const changed = Object.keys(detailBot).some(
      (k) => JSON.stringify(detailBot[k]) !== JSON.stringify(entry[k]),
    );
    if (changed) patchRoster(botId, detailBot);
  }, [detailBot, bot, botId, patchRoster]);

  const unread = !!bot?.unread && !room;
  useEffect(() => {
    if (!unread) return;
    void updateBot(botId, { unread: false }).then(
      () => patchRoster(botId, { unread: false }),
      () => undefined,
    );
  }, [unread, updateBot, botId, patchRoster]);

  const unreadHere = unreadFor(threadId);
  useEffect(() => {
    if (unreadHere > 0) markThreadRead?.(botId, threadId);
  }, [unreadHere, botId, threadId, markThreadRead]);

  useAppEvent("reloadConversation", (d) => {
    if (!d.botId || d.botId === botId) void o.reload();
  });
  useAppEvent("newThread", (d) => {
    if (d.botId === botId && !room) void o.threadOps.create();
  });
  // A search result may name another bot: the request waits for that bot to be
  // shown, then opens its thread once and marks the message.
  useAppEvent("showMessage", (d) => {
    o.onFocus({
      key: `${d.botId}:${d.threadId || "main"}`,
      id: d.messageId,
      botId: d.botId,
      threadId: d.threadId || "main",
      opened: false,
    });
  });
  const focus = o.focus;
  const onFocus = o.onFocus;
  useEffect(() => {
    if (!focus || focus.opened || focus.botId !== botId) return;
    if (focus.threadId !== threadId) switchThread(focus.threadId);
    else onFocus({ ...focus, opened: true });
  }, [focus, botId, threadId, switchThread, onFocus]);
}
