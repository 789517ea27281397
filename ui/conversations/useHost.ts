// What the conversation column takes from around it: the signed-in session (texts,
// lists, failure handler) and the workspace frame (selection's thread, approvals,
// unread counts, panels). Drawn without a workspace frame (a test, an embed) it keeps
// the thread choice itself and reads the pending approvals on its own.

import { useCallback, useMemo, useState } from "react";
import { useSession } from "../core/session/context";
import {
  useOptionalWorkspace,
  type PendingApproval,
} from "../core/workspace/context";
import { useOp } from "../core/query";
import type { ConversationApi } from "./api";
import type { ChatMessage, RosterEntry } from "./types";
import type { SkillRef } from "./logic/composer";
import type { Idea } from "./logic/frontDoor";
import { MAIN_THREAD, POLL_IDLE_MS, POLL_TURN_MS } from "./useConversation";

export interface Goal {
  title?: string;
  status?: string;
  nextAction?: string;
  lastProgress?: string;
}

export interface Desk {
  ideas?: Idea[];
  now?: string;
  done?: string;
  next?: string | string[];
}

export function useHost(api: ConversationApi, botId: string, sending: boolean) {
  const session = useSession();
  const ws = useOptionalWorkspace();
  const { data, actions } = session;

  const roster = useMemo(
    () =>
      (ws?.roster ?? [...data.bots, ...data.rooms]) as unknown as RosterEntry[],
    [ws?.roster, data.bots, data.rooms],
  );

  // The thread in use: the workspace's when there is one, else kept here per bot.
  const [own, setOwn] = useState({ botId, threadId: MAIN_THREAD });
  const threadId = ws
    ? ws.threadId || MAIN_THREAD
    : own.botId === botId
      ? own.threadId
      : MAIN_THREAD;
  const wsSwitch = ws?.switchThread;
  const switchThread = useCallback(
    (id: string) => (wsSwitch ? wsSwitch(id) : setOwn({ botId, threadId: id })),
    [wsSwitch, botId],
  );

  const ownApprovals = useOp(
    "approvals",
    async () => (await api.approvals()).approvals ?? [],
    [],
    { enabled: !ws, pollMs: sending ? POLL_TURN_MS : POLL_IDLE_MS },
  );
  const approvals = (ws?.approvals ??
    ownApprovals.data ??
    data.approvals) as PendingApproval[];

  const first = data.firstConversation;
  const firstMessages = (first?.detail as { messages?: ChatMessage[] } | null)
    ?.messages;
  const initial = useMemo(
    () =>
      first && Array.isArray(firstMessages)
        ? { botId: first.botId, messages: firstMessages }
        : null,
    [first, firstMessages],
  );

  const update = actions.update;
  const patchRoster = useCallback(
    (id: string, patch: Record<string, unknown>) =>
      update((prev) => ({
        bots: prev.bots.map((b) => (b.id === id ? { ...b, ...patch } : b)),
      })),
    [update],
  );

  return {
    session,
    ws,
    lang: session.lang as string,
    locale: session.locale,
    apiBase: session.apiBase,
    userName: data.userName,
    owner: data.viewerRole === "owner",
    desktop: session.desktopRuntime,
    cloudAgentOnline: data.cloudAgentOnline,
    roster,
    skills: data.skills as SkillRef[],
    chatModels: data.chatModels,
    plugins: data.plugins as { id: string; name?: string }[],
    desk: data.desk as Desk | null,
    goals: data.goals as Goal[],
    initial,
    approvals,
    threadId,
    switchThread,
    unreadFor: (thread: string) =>
      ws?.counts?.byThread[`${botId}:${thread}`] ?? 0,
    markThreadRead: ws?.markThreadRead,
    openApprovals:
      ws && ws.hasPanel("ApprovalsPanel")
        ? () => ws.openPanel("ApprovalsPanel")
        : undefined,
    openPane: ws?.openPane,
    patchRoster,
    reportFailure: actions.reportFailure,
    setNotice: actions.setNotice,
    setPageError: actions.setPageError,
    dismissErrorDeck: actions.dismissErrorDeck,
  };
}

export type Host = ReturnType<typeof useHost>;
