// "Run history" of one routine: its last runs, with Stop for a running one.
import { useEffect, useState } from "react";
import type { Routine, RoutineRun } from "../../core/api/generated/contract";
import type { WorkspaceSession } from "../../core/session/types";
import { Modal } from "../../kit/Modal";
import { pick } from "../logic/text";
import { absoluteTime } from "../logic/time";
import { useOversight } from "../parts";

interface Props {
  session: WorkspaceSession;
  routine: Routine;
  onClose: () => void;
}

export function RunHistoryDialog({ session, routine, onClose }: Props) {
  const { t, lang, client, zone, actions } = useOversight(session);
  const [runs, setRuns] = useState<RoutineRun[]>([]);

  // Read once per opening; an answer for a dialog closed or moved on is dropped.
  useEffect(() => {
    let live = true;
    setRuns([]);
    client.routineRuns(routine.id, { limit: 20 }).then(
      (reply) => live && setRuns(reply.runs ?? []),
      (e) => live && actions.reportFailure(e),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [client, routine.id]);

  const stop = async (run: RoutineRun) => {
    try {
      await client.cancelRoutineRun(routine.id, run.id);
      setRuns((list) =>
        list.map((x) =>
          x.id === run.id && x.status === "running"
            ? { ...x, status: "cancelled", finishedAt: new Date().toISOString() }
            : x,
        ),
      );
      actions.setNotice(t.history.stopped);
    } catch (e) {
      actions.reportFailure(e);
    }
  };

  return (
    <Modal title={t.history.title} onClose={onClose} closeLabel={t.history.close}>
      <p className="ov-sub">{pick(lang, routine.title, routine.titleZh)}</p>
      {runs.length === 0 ? (
        <p className="ov-meta">{t.history.empty}</p>
      ) : (
        <ul className="ov-list" aria-label={t.history.title}>
          {runs.map((run) => (
            <li key={run.id} className="ov-card" data-status={run.status}>
              <div className="ov-row">
                <span className="ov-badge" data-tone={statusTone(run.status)}>
                  {run.status}
                </span>
                <span className="ov-meta ov-grow">{absoluteTime(run.startedAt, lang, zone)}</span>
                {run.status === "running" && (
                  <button type="button" className="ds-btn ds-btn--sm" onClick={() => void stop(run)}>
                    {t.history.stop}
                  </button>
                )}
              </div>
              {run.summary && <div className="ov-detail">{run.summary}</div>}
              {run.error && <div className="ov-detail ov-danger">{run.error}</div>}
            </li>
          ))}
        </ul>
      )}
    </Modal>
  );
}

function statusTone(status: string | undefined): string {
  if (status === "running") return "warn";
  if (status === "done" || status === "ok" || status === "succeeded") return "ok";
  if (status === "error" || status === "failed") return "bad";
  return "idle";
}
