// Every bot change reads the bot list again, into the session and the query cache.
import { useCallback } from "react";
import type { StaffBot } from "../core/api/records";
import { opKey, useQueryClient } from "../core/query";
import type { WorkspaceSession } from "../core/session/types";

export function useBotLists(session: WorkspaceSession) {
  const qc = useQueryClient();
  const { client, actions } = session;
  const reload = useCallback(async (): Promise<StaffBot[]> => {
    const reply = (await client.bots()) as { bots?: StaffBot[] };
    const bots = reply?.bots ?? [];
    actions.update({ bots });
    void qc.invalidateQueries({ queryKey: opKey("bots") });
    return bots;
  }, [client, actions, qc]);
  return { reload };
}
