// Running one job on several machines at once: one card per machine, answers as
// they come, the approval retry, "Stop waiting" and the follow-up of one card.
import { useCallback, useRef, useState } from "react";
import { errorText, normalizeError } from "../core/api/errors";
import type { WorkspaceSession } from "../core/session/types";
import type { ComputerTexts } from "../i18n/computer";
import { fill } from "../i18n/computer";
import {
  approvalJobId,
  outputLines,
  planFanOut,
  summaryLine,
  withRunning,
  type FanOutInput,
  type JobBody,
  type OutputCard,
} from "./rules";

type Answer = { ok: boolean; result?: { stdout?: string; stderr?: string }; error?: string; jobId?: string };

export function useFanOut(session: WorkspaceSession, t: ComputerTexts["machines"], labelOf: (nodeId: string) => string) {
  const [cards, setCards] = useState<OutputCard[]>([]);
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState("");
  const [failedIds, setFailedIds] = useState<string[]>([]);
  const abort = useRef<AbortController | null>(null);
  const last = useRef<FanOutInput | null>(null);

  const setCard = (nodeId: string, change: Partial<OutputCard>) =>
    setCards((cs) => cs.map((c) => (c.nodeId === nodeId ? { ...c, ...change } : c)));

  /** One job to its answer; with `approve`, a refusal that asks for approval asks the user once. */
  const send = useCallback(
    async (body: JobBody, signal: AbortSignal | undefined, approve: boolean): Promise<Answer> => {
      let answer: Answer;
      try {
        answer = await session.client.agentJob(body, { signal });
      } catch (e) {
        if (signal?.aborted) throw e;
        const err = normalizeError(e);
        const jobId = approvalJobId({ code: err.code, jobId: (e as { jobId?: unknown }).jobId ?? (err as { jobId?: unknown }).jobId });
        answer = { ok: false, error: err.code === "device_approval_required" ? err.code : errorText(e), ...(jobId ? { jobId } : {}) };
      }
      const jobId = approve ? approvalJobId(answer) : null;
      if (jobId && window.confirm(fill(t.approve, { machine: labelOf(body.nodeId) }))) {
        return send({ ...body, approveJobId: jobId }, signal, false);
      }
      return answer;
    },
    [session.client, t, labelOf],
  );

  const run = useCallback(
    async (input: FanOutInput) => {
      if (abort.current) return;
      const plan = planFanOut(input);
      if (plan.jobs.length === 0) {
        setProgress(summaryLine({ done: 0, failed: 0, offline: plan.offline, noTask: plan.noTask, stopped: false }, t));
        return;
      }
      last.current = input;
      const ctl = new AbortController();
      abort.current = ctl;
      setRunning(true);
      setFailedIds([]);
      setCards((cs) => withRunning(cs, plan.jobs.map((j) => ({ nodeId: j.nodeId, state: "running", lines: [], sent: j.sent }))));
      const k = plan.jobs.length;
      let back = 0;
      const failed: string[] = [];
      setProgress(fill(t.progressStart, { k }));
      await Promise.all(
        plan.jobs.map(async (j) => {
          const started = performance.now();
          let a: Answer;
          try {
            a = await send(j.body, ctl.signal, true);
          } catch {
            return; // stopped: the card says so
          }
          if (ctl.signal.aborted) return;
          back++;
          const ms = performance.now() - started;
          if (a.ok) setCard(j.nodeId, { state: "ok", lines: outputLines(a.result), ms });
          else {
            failed.push(j.nodeId);
            setCard(j.nodeId, { state: "failed", lines: [], error: a.error || t.failed, ms });
          }
          if (back < k) setProgress(fill(t.progress, { n: back, k }));
        }),
      );
      const stopped = ctl.signal.aborted;
      abort.current = null;
      setRunning(false);
      setFailedIds(failed);
      setProgress(
        summaryLine({ done: back - failed.length, failed: failed.length, offline: plan.offline, noTask: plan.noTask, stopped: stopped && back < k }, t),
      );
    },
    [send, t],
  );

  const stop = useCallback(() => {
    abort.current?.abort();
    setCards((cs) => cs.map((c) => (c.state === "running" ? { ...c, state: "stopped" } : c)));
  }, []);

  const retryFailed = useCallback(() => {
    if (!last.current || failedIds.length === 0) return;
    void run({ ...last.current, nodeIds: failedIds });
  }, [run, failedIds]);

  /** Ask one machine only: no abort handle, no approval retry. */
  const followUp = useCallback(
    async (input: Omit<FanOutInput, "nodeIds" | "split" | "texts">, nodeId: string, text: string) => {
      if (abort.current) return;
      const plan = planFanOut({ ...input, nodeIds: [nodeId], split: false, texts: {}, text });
      const job = plan.jobs[0];
      if (!job) return;
      setCard(nodeId, { state: "running", sent: job.sent, lines: [], error: undefined, ms: undefined });
      const started = performance.now();
      const a = await send(job.body, undefined, false);
      const ms = performance.now() - started;
      setCard(nodeId, a.ok ? { state: "ok", lines: outputLines(a.result), ms } : { state: "failed", error: a.error || t.failed, ms });
    },
    [send, t],
  );

  return { cards, running, progress, failedCount: failedIds.length, run, stop, retryFailed, followUp };
}
