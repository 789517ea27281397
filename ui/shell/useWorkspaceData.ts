// Server state the frame keeps fresh, through the session's query cache. Each
// read is keyed by its operation and arguments, polls at its own pace while the
// page is visible, and a reply for a selection the user has left is never shown.
import { useEffect, useMemo, useRef } from "react";
import { useEventBus, useAppEvent } from "../core/events";
import { useOp, useQueryClient, opKey } from "../core/query";
import type { WorkspaceSession } from "../core/session/types";
import type { PendingApproval, UnreadCounts } from "../core/workspace/context";
import { workerActive, type ShellApi } from "./api";
import { isRoomId } from "./roster";
import { pollPlan } from "./polling";
import { sideChatsOf } from "./sideChats";

export function useWorkspaceData(
  session: WorkspaceSession,
  api: ShellApi,
  selectedId: string,
  sending: boolean,
) {
  const { data, actions } = session;
  const bus = useEventBus();
  const qc = useQueryClient();
  const bot = selectedId && !isRoomId(selectedId) ? selectedId : "";

  const workers = useOp("listWorkers", () => api.workers(bot), [bot], {
    enabled: bot !== "",
  });
  const tasksActive = (workers.data ?? []).some(workerActive);
  const plan = pollPlan({ sending, tasksActive });

  // While a background task of the selected bot runs: its list and its
  // conversation every 3 s, and once more when it has finished.
  useOp("listWorkers", () => api.workers(bot), [bot], {
    enabled: bot !== "" && tasksActive,
    pollMs: plan.workersMs,
  });
  const wasActive = useRef(false);
  useEffect(() => {
    if (!bot) return;
    if (tasksActive || wasActive.current)
      bus.emit("reloadConversation", { botId: bot });
    wasActive.current = tasksActive;
  }, [bus, bot, tasksActive, workers.dataUpdatedAt]);

  const counts = useOp<UnreadCounts>(
    "notifications",
    () => api.notificationCounts(),
    [],
    { pollMs: plan.notificationsMs },
  );

  const approvals = useOp<PendingApproval[]>(
    "approvals",
    () => api.approvals(),
    ["pending"],
    {
      pollMs: plan.conversationMs,
      initialData: data.approvals as PendingApproval[],
    },
  );

  // The roster's previews and last-active times change as bots work; read the
  // lists at the notification pace and hand changes to the session.
  const bots = useOp("bots", () => api.bots(), [], {
    pollMs: plan.notificationsMs,
  });
  const rooms = useOp("groups", () => api.rooms(), [], {
    pollMs: plan.notificationsMs,
  });
  // `actions` is rebuilt with every session change; only new lists should write.
  const update = useRef(actions.update);
  update.current = actions.update;
  const viewerRole = data.viewerRole;
  useEffect(() => {
    if (bots.data) update.current({ bots: bots.data });
  }, [bots.data]);
  useEffect(() => {
    if (rooms.data)
      update.current({ rooms: rooms.data.map((r) => ({ ...r, viewerRole })) });
  }, [rooms.data, viewerRole]);

  const signedIn = useOp(
    "browserSession",
    () => api.browserSignedIn(bot),
    [bot],
    { enabled: bot !== "" },
  );

  const threads = useOp("listThreads", () => api.listThreads(bot), [bot], {
    enabled: bot !== "",
    pollMs: plan.notificationsMs,
  });

  const activity = useOp("activity", () => api.activity(), [], {
    initialData: data.activity,
  });

  // A finished turn changes previews, approvals, workers and activity.
  useAppEvent("turnFinished", () => {
    for (const name of ["bots", "groups", "approvals", "listWorkers", "listThreads", "activity", "notifications"])
      void qc.invalidateQueries({ queryKey: opKey(name) });
  });

  return useMemo(
    () => ({
      counts: counts.data ?? null,
      // The cached poll also holds the listed notifications; new counts keep them.
      setCounts: (next: UnreadCounts) =>
        qc.setQueryData(opKey("notifications"), (old: object | undefined) => ({ ...old, ...next })),
      approvals: approvals.data ?? [],
      refreshApprovals: () =>
        void qc.invalidateQueries({ queryKey: opKey("approvals") }),
      refreshRoster: () => {
        void qc.invalidateQueries({ queryKey: opKey("bots") });
        void qc.invalidateQueries({ queryKey: opKey("groups") });
      },
      refreshWorkers: () =>
        void qc.invalidateQueries({ queryKey: opKey("listWorkers") }),
      tasksActive,
      signedIn: signedIn.data === true,
      activity: activity.data ?? [],
      sideChats: sideChatsOf(threads.data ?? []),
      refreshThreads: () =>
        void qc.invalidateQueries({ queryKey: opKey("listThreads") }),
    }),
    [counts.data, approvals.data, tasksActive, signedIn.data, activity.data, threads.data, qc],
  );
}

export type WorkspaceData = ReturnType<typeof useWorkspaceData>;
