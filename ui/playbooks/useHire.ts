// Hiring a desk: the service makes the bot and its skill; the lists are read again,
// the new bot is selected with its first turn set to plan, and the Apps dialog opens
// when the desk still lacks a connector. One hire at a time.
import { useCallback, useState } from "react";
import type { StaffBot } from "../core/api/records";
import { useEventBus } from "../core/events";
import { opKey, useQueryClient } from "../core/query";
import type { WorkspaceSession } from "../core/session/types";
import type { Playbook } from "./catalogue";

export function useHire(session: WorkspaceSession, o: { onHired: () => void; onSelect: (id: string) => void }) {
  const { client, actions } = session;
  const bus = useEventBus();
  const qc = useQueryClient();
  const [hiringId, setHiringId] = useState<string | null>(null);
  const owner = session.data.viewerRole === "owner";
  const { onHired, onSelect } = o;

  const hire = useCallback(
    async (p: Playbook) => {
      if (!owner || hiringId) return;
      setHiringId(p.id);
      actions.setPageError(null);
      try {
        const result = await client.hirePlaybook(p.id);
        const listed = (await client.bots()) as { bots?: StaffBot[] };
        actions.update({ bots: listed?.bots ?? [] });
        void qc.invalidateQueries({ queryKey: opKey("bots") });
        bus.emit("skillsChanged", {});
        onHired();
        const botId = result.bot.id;
        bus.emit("workModeChanged", { botId, mode: "plan" });
        bus.emit("playbookHired", {
          botId,
          skillId: result.skill?.id,
          prompt: result.starterPrompt,
          promptZh: result.starterPromptZh,
        });
        onSelect(botId);
        if (result.missingConnectors?.length) bus.emit("openPanel", { name: "PluginsModal" });
      } catch (err) {
        actions.reportFailure(err);
      } finally {
        setHiringId(null);
      }
    },
    [owner, hiringId, client, actions, qc, bus, onHired, onSelect],
  );
  return { hire, hiringId, canHire: owner };
}
