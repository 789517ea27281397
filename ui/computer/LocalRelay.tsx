// Runs the local box relay for the selected bot while the desktop program shows it
// and its computer runs on the local box. Draws nothing.
import { useEffect } from "react";
import type { WorkspaceSession } from "../core/session/types";
import { localBoxHealthy, useComputerView } from "./useComputer";
import { relayTick, RELAY_TICK_MS } from "./localRelay";

export default function LocalRelay({ session, botId }: { session: WorkspaceSession; botId: string }) {
  const { runtime } = useComputerView(botId);
  const active = session.desktopRuntime && runtime === "local-docker" && !!botId;
  useEffect(() => {
    if (!active) return undefined;
    let live = true;
    let timer = 0;
    const tick = async () => {
      await relayTick({
        healthy: () => localBoxHealthy(),
        claim: () => session.client.claimComputerOps(botId),
        complete: (opId, body) => session.client.completeComputerOp(botId, opId, body),
        fetchImpl: fetch,
        live: () => live,
      }).catch(() => 0);
      if (live) timer = window.setTimeout(() => void tick(), RELAY_TICK_MS);
    };
    timer = window.setTimeout(() => void tick(), RELAY_TICK_MS);
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [active, session.client, botId]);
  return null;
}
