// Session lists that other views change: skills saved from a turn, the model
// health after a reply came from a fallback model, and a local-computer request
// a reply raised (kept for the request card).
import { useRef, useState } from "react";
import { useAppEvent } from "../core/events";
import { modelHealthOf } from "../core/session/fill";
import type { WorkspaceSession } from "../core/session/types";

export function useSessionUpkeep(session: WorkspaceSession) {
  const { client } = session;
  const update = useRef(session.actions.update);
  update.current = session.actions.update;
  const [localRequest, setLocalRequest] = useState<{ botId: string; request: Record<string, unknown> } | null>(null);

  useAppEvent("skillsChanged", () => {
    client.skills().then(
      (r) => {
        const list = (r as { skills?: unknown } | null)?.skills;
        if (Array.isArray(list)) update.current({ skills: list });
      },
      () => undefined,
    );
  });
  useAppEvent("modelFallback", () => {
    client.health().then(
      (h) => update.current({ modelHealth: modelHealthOf(h as Parameters<typeof modelHealthOf>[0]) }),
      () => undefined,
    );
  });
  useAppEvent("localRequest", (d) => setLocalRequest(d));
  // A finished turn may have changed what the bots remember, the goals and the desk.
  useAppEvent("turnFinished", () => {
    const ignore = () => undefined;
    client.memories().then((r) => update.current({ memories: Array.isArray(r.memories) ? r.memories : [] }), ignore);
    client.goals().then((r) => update.current({ goals: Array.isArray(r.goals) ? r.goals : [] }), ignore);
    client.desk().then((r) => update.current({ desk: r.desk ?? null }), ignore);
  });

  return { localRequest, clearLocalRequest: () => setLocalRequest(null) };
}
