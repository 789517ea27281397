// A background task acknowledged by a message: opened, it reads the task at once and
// every 3 s until the task ends; closed, it reads nothing.
import { useState } from "react";
import { opKey, useOp, useQueryClient } from "../core/query";
import type { CardMessage } from "../core/cards";
import type { CardCalls } from "./useCardCalls";
import { TASK_DONE, TASK_POLL_MS, uniqueMilestones, type Milestone } from "./logic/cards";
import { failureText } from "./useCardCalls";

interface Task {
  id: string;
  title?: string;
  status?: string;
  rounds?: number;
  result?: string;
  error?: string;
  milestones?: Milestone[];
}

const clock = (at?: string) => {
  const d = at ? new Date(at) : null;
  return d && !Number.isNaN(d.getTime())
    ? d.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" })
    : "";
};

export function WorkerCard({ m, lang, calls }: { m: CardMessage; lang: string; calls: CardCalls }) {
  const t = calls.t.task;
  const [open, setOpen] = useState(false);
  const id = m.workerId ?? "";
  // Polling stops once the task has ended; a failed read keeps polling while open.
  const known = useQueryClient().getQueryData<Task>(opKey("getWorker", [id]));
  const ended = TASK_DONE.has(known?.status ?? "");
  const q = useOp<Task>("getWorker", async () => (await calls.getWorker(id)).worker as Task, [id], {
    enabled: open && !!id,
    pollMs: ended ? false : TASK_POLL_MS,
  });
  const task = q.data;
  const title = m.text?.trim() || t.fallbackTitle;
  const status = task?.status;
  return (
    <div className="cb-worker-card" data-worker-id={id}>
      <button type="button" className="cb-worker-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span aria-hidden="true">{open ? "▾" : "▸"}</span>
        <span className="cb-worker-title">{title}</span>
        {status && <span className={`cb-worker-status is-${status}`}>{t.status[status] ?? status}</span>}
        <span className="cb-worker-toggle">{open ? t.hide : t.view}</span>
      </button>
      {open && (
        <div className="cb-worker-body">
          {q.error && !task ? (
            <div className="cb-card-error">{failureText(q.error, lang.startsWith("zh"))}</div>
          ) : !task ? (
            <div>{t.loading}</div>
          ) : (
            <>
              <div className="cb-card-meta">
                {task.title ?? title} · {t.rounds(task.rounds ?? 0)}
                {task.result ? ` · ${task.result.slice(0, 120)}` : ""}
                {task.error ? ` · ${task.error.slice(0, 120)}` : ""}
              </div>
              {uniqueMilestones(task.milestones).length === 0 ? (
                <div>{t.none}</div>
              ) : (
                <ol className="cb-worker-steps">
                  {uniqueMilestones(task.milestones).map((s, i) => (
                    <li key={i}>
                      <span className="cb-worker-at">{clock(s.at)}</span> {s.text}
                    </li>
                  ))}
                </ol>
              )}
            </>
          )}
        </div>
      )}
    </div>
  );
}
