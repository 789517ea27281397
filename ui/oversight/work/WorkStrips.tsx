// What runs beside the conversation, drawn above its timeline: the coordinator's
// rules and goals, background workers and coding jobs. Not in rooms.
import type { WorkspaceSession } from "../../core/session/types";
import { useOptionalWorkspace } from "../../core/workspace/context";
import { CodingStrip } from "./CodingStrip";
import { GoalsStrip } from "./GoalsStrip";
import { WorkersStrip } from "./WorkersStrip";

interface Props {
  session: WorkspaceSession;
  botId: string;
  coordinator: boolean;
}

export default function WorkStrips({ session, botId, coordinator }: Props) {
  const threadId = useOptionalWorkspace()?.threadId || "main";
  return (
    <div className="ov-strips">
      {coordinator && <GoalsStrip session={session} />}
      <WorkersStrip session={session} botId={botId} threadId={threadId} />
      <CodingStrip session={session} botId={botId} />
    </div>
  );
}
