// What the user picked for the next turn of one conversation: the work mode (shared
// with the workspace, which remembers it per bot), the skill and the chat model (a
// model picked for one bot does not follow to another).

import { useCallback, useState } from "react";
import { useEventBus } from "../core/events";
import type { WorkspaceState } from "../core/workspace/context";
import type { WorkMode } from "./types";

export function useComposerChoices(botId: string, ws: WorkspaceState | null) {
  const bus = useEventBus();
  const [ownMode, setOwnMode] = useState<WorkMode>("agent");
  const mode = (ws?.workModeOf(botId) as WorkMode | undefined) ?? ownMode;
  const setMode = useCallback(
    (m: WorkMode) => {
      setOwnMode(m);
      bus.emit("workModeChanged", { botId, mode: m });
    },
    [bus, botId],
  );
  const [skillId, setSkillId] = useState<string | null>(null);
  const [picked, setPicked] = useState<{ botId: string; id: string } | null>(
    null,
  );
  const model = picked?.botId === botId ? picked.id : null;
  const setModel = useCallback(
    (id: string | null) => setPicked(id ? { botId, id } : null),
    [botId],
  );
  return { mode, setMode, skillId, setSkillId, model, setModel };
}

export type ComposerChoices = ReturnType<typeof useComposerChoices>;
