// "Stop all": end the reply in this window, ask the service to stop everything,
// say what stopped, then read the conversation again.
import { useCallback, useState } from "react";
import { useEventBus } from "../core/events";
import type { WorkspaceSession } from "../core/session/types";
import type { ShellApi } from "./api";
import { stopSummary } from "./stopSummary";
import type { ShellTexts } from "./text";

export function useStopAll(
  session: WorkspaceSession,
  api: ShellApi,
  t: ShellTexts,
  selectedId: string,
  afterStop: () => void,
) {
  const bus = useEventBus();
  const [busy, setBusy] = useState(false);
  const { actions } = session;
  const stopAll = useCallback(async () => {
    // The reply streaming in this window ends first.
    bus.emit("stopReply", {});
    setBusy(true);
    try {
      const stopped = await api.stopAll();
      actions.setNotice(stopSummary(stopped, t));
      bus.emit("reloadConversation", { botId: selectedId || undefined });
      afterStop();
    } catch (e) {
      actions.reportFailure(e);
    } finally {
      setBusy(false);
    }
  }, [bus, api, actions, t, selectedId, afterStop]);
  return { stopAll, busy };
}
