// Selection of a conversation and of its side chat. Selecting another entry goes
// back to the main thread, clears the bot's unread flag first (rooms keep
// theirs) and then lets the conversation load.
import { useCallback, useState } from "react";
import type { StaffBot } from "../core/api/records";
import type { WorkspaceSession } from "../core/session/types";
import type { ShellApi } from "./api";
import { isRoomId } from "./roster";

export function useSelection(
  session: WorkspaceSession,
  api: ShellApi,
  roster: StaffBot[],
) {
  const { actions } = session;
  const [threadId, setThreadId] = useState("main");

  const select = useCallback(
    async (id: string) => {
      const entry = roster.find((b) => b.id === id);
      setThreadId("main");
      if (entry && entry.unread && !isRoomId(id)) {
        try {
          await api.updateBot(id, { unread: false });
          actions.update((prev) => ({
            bots: prev.bots.map((b) =>
              b.id === id ? { ...b, unread: false } : b,
            ),
          }));
        } catch (e) {
          actions.reportFailure(e);
        }
      }
      actions.update({ selectedId: id });
    },
    [roster, api, actions],
  );

  const switchThread = useCallback((id: string) => setThreadId(id), []);

  return { threadId, select, switchThread };
}
