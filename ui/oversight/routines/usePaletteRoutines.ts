// The selected bot's routines as command palette entries: picking one selects
// the bot and starts the routine, as "Try now" does.
import { useMemo } from "react";
import type { WorkspaceSession } from "../../core/session/types";
import { pick } from "../logic/text";
import { useOversight } from "../parts";
import { useBotRoutines } from "./useBotRoutines";

export interface RoutineEntry {
  id: string;
  title: string;
  subtitle: string;
  run: () => void;
}

export function usePaletteRoutines(session: WorkspaceSession, botId: string, select: (id: string) => void): RoutineEntry[] {
  const { t, lang, client, actions, reloadBot } = useOversight(session);
  const { routines } = useBotRoutines(client, botId);
  return useMemo(
    () =>
      routines.map((r) => ({
        id: `routine:${r.id}`,
        title: pick(lang, r.title, r.titleZh) || r.id,
        subtitle: botId,
        run: () => {
          select(botId);
          client.runRoutine(r.id).then(
            () => actions.setNotice(t.routines.started),
            (e) => actions.reportFailure(e),
          ).finally(() => reloadBot(botId));
        },
      })),
    [routines, lang, botId, select, client, actions, t, reloadBot],
  );
}
