// The account window's devices tab: signed-in devices, then connected computers.
import { useOptionalSession } from "../core/session/context";
import type { WorkspaceSession } from "../core/session/types";
import { DeviceSessionsPanel } from "./DeviceSessionsPanel";
import { DevicesPanel } from "./DevicesPanel";

export default function DevicesTab({ session, botId, threadId }: { session?: WorkspaceSession; botId?: string; threadId?: string }) {
  const s = useOptionalSession() ?? session;
  if (!s) return null;
  return (
    <div className="dev-tab">
      <DeviceSessionsPanel session={s} botId={botId} />
      <DevicesPanel session={s} botId={botId} threadId={threadId} />
    </div>
  );
}
