// The background task acknowledged by a "/bg" message: its milestones while it runs
// (read again every 3 s while the page is visible) and its result when done.

import { opKey, useOp, useQueryClient } from "../core/query";
import type { ConversationApi, WorkerRecord } from "./api";
import type { ConversationTexts } from "./texts";

const ACTIVE = new Set(["queued", "running"]);
export const TASK_POLL_MS = 3000;

export function TaskCard({
  api,
  workerId,
  t,
}: {
  api: ConversationApi;
  workerId: string;
  t: ConversationTexts;
}) {
  const qc = useQueryClient();
  const known = qc.getQueryData<WorkerRecord | null>(
    opKey("getWorker", [workerId]),
  );
  const running = known === undefined || ACTIVE.has(known?.status ?? "");
  const { data: task } = useOp<WorkerRecord | null>(
    "getWorker",
    async () => (await api.getWorker!(workerId)).worker ?? null,
    [workerId],
    { enabled: !!api.getWorker, pollMs: running ? TASK_POLL_MS : false },
  );
  if (!task) return null;
  const status = task.status ?? "running";
  const steps = task.milestones ?? [];
  return (
    <div className={`cb-task-card is-${status}`} data-worker-id={task.id}>
      <div className="cb-task-head">
        <span className="cb-task-title">{task.title}</span>
        <span className="cb-task-status">{t.taskStatus(status)}</span>
      </div>
      {steps.length > 0 && (
        <ol className="cb-task-steps">
          {steps.map((s, i) => (
            <li key={i}>{s.text}</li>
          ))}
        </ol>
      )}
      {task.result && <div className="cb-task-result">{task.result}</div>}
    </div>
  );
}
