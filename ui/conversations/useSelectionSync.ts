// Keeping the world in step with the open conversation: a thread that vanished sends
// the view back to "main", the detail's bot record refreshes the roster entry, an
// unread bot or thread is marked read, and the app's events reach this view.

import { useEffect } from "react";
import { useAppEvent } from "../core/events";
import type { RosterEntry } from "./types";
import type { Host } from "./useHost";
import type { ThreadOps } from "./useThreads";

export interface FocusRequest {
  key: string;
  id: string;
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
  useAppEvent("showMessage", (d) => {
    if (d.botId !== botId) return;
    const thread = d.threadId || "main";
    if (thread !== threadId) switchThread(thread);
    o.onFocus({ key: `${d.botId}:${thread}`, id: d.messageId });
  });
}
