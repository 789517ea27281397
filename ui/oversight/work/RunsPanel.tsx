// "Run history": the selected bot's runs, each expandable to its steps, with
// resume and replay.
import { useEffect, useRef, useState } from "react";
import type { BotRun } from "../../core/api/generated/contract";
import { useOp } from "../../core/query";
import { useWorkspace } from "../../core/workspace/context";
import { PanelFrame } from "../../kit/PanelFrame";
import type { PanelProps } from "../../shell/panels";
import { runBadge } from "../logic/labels";
import { absoluteTime } from "../logic/time";
import { canReplay, canResume, stepSummary } from "../logic/work";
import { Badge, botName, errorText, useOversight } from "../parts";
import { RunSteps } from "./RunSteps";

export default function RunsPanel({ session, onClose, arg, selectedId }: PanelProps) {
  const o = useOversight(session);
  const { t, lang, client, zone } = o;
  const ws = useWorkspace();
  const botId = arg || selectedId;
  const runs = useOp("botRuns", async (signal) => (await client.botRuns(botId, {}, { signal })).runs ?? [], [botId]);
  const [open, setOpen] = useState<string | null>(null);
  // Details loaded so far, by run id (kept while the panel is open).
  const [details, setDetails] = useState<Record<string, BotRun>>({});
  const [replaying, setReplaying] = useState<string | null>(null);
  const [alert, setAlert] = useState<{ ok: boolean; text: string } | null>(null);
  const list = runs.data ?? [];
  // Each opening reads the runs again, even when a recent answer is cached.
  const cachedOnOpen = useRef(!runs.isFetching);
  const refetch = runs.refetch;
  useEffect(() => {
    if (cachedOnOpen.current) void refetch();
  }, [refetch]);

  const replay = async (id: string) => {
    setReplaying(id);
    setAlert(null);
    try {
      await client.replayRun(id);
      setAlert({ ok: true, text: t.runs.replayed });
    } catch (e) {
      setAlert({ ok: false, text: errorText(e, lang) });
    } finally {
      setReplaying(null);
      void runs.refetch();
    }
  };
  const resume = async (id: string) => {
    try {
      await client.resumeRun(id);
      void runs.refetch();
    } catch {
      // Left as it was: the run keeps its state and the list is not read again.
    }
  };

  return (
    <PanelFrame
      title={t.runs.title}
      onClose={onClose}
      lang={lang}
      size="wide"
      data={runs}
      empty={list.length === 0}
      emptyTitle={t.runs.empty}
      emptyPicture="routines"
      footer={
        <button type="button" className="ds-btn ds-btn--sm" disabled={runs.isFetching} onClick={() => void runs.refetch()}>
          {runs.isFetching ? t.runs.refreshing : t.runs.refresh}
        </button>
      }
    >
      <p className="ov-sub">{botName(ws.roster, botId, "en") ?? botId}</p>
      {alert && (
        <p className={alert.ok ? "ov-note" : "ov-alert"} role={alert.ok ? "status" : "alert"}>
          {alert.text}
        </p>
      )}
      <ul className="ov-list" aria-label={t.runs.title}>
        {list.map((run) => {
          const badge = runBadge(run.status, t);
          const steps = details[run.id]?.steps;
          const stepsText = steps ? stepSummary(steps, t) : `${run.stepCount ?? 0}${t.runs.stepsSuffix}`;
          const expanded = open === run.id;
          return (
            <li key={run.id} className="ov-card" data-run-id={run.id}>
              <button
                type="button"
                className="ov-run-head"
                aria-expanded={expanded}
                onClick={() => setOpen(expanded ? null : run.id)}
              >
                <Badge {...badge} />
                <span className="ov-grow">
                  <span className="ov-title ov-clip" style={{ display: "block" }}>
                    {run.summary || run.userText || t.runs.noSummary}
                  </span>
                  <span className="ov-meta">
                    {stepsText} · {absoluteTime(run.updatedAt, lang, zone)}
                  </span>
                </span>
              </button>
              {expanded && (
                <>
                  <RunSteps
                    runId={run.id}
                    client={client}
                    t={t}
                    lang={lang}
                    onLoaded={(d) => setDetails((m) => ({ ...m, [run.id]: d }))}
                  />
                  <dl className="ov-kv">
                    <dt>{t.runs.request}</dt>
                    <dd>{run.userText || "—"}</dd>
                    <dt>{t.runs.mode}</dt>
                    <dd>
                      {run.mode}
                      {run.round && run.round > 0 ? t.runs.round.replace("{n}", String(run.round)) : ""}
                    </dd>
                    <dt>{t.runs.runId}</dt>
                    <dd>{run.id}</dd>
                  </dl>
                  {run.replayOf && <div className="ov-meta">{t.runs.replayedFrom.replace("{id}", run.replayOf)}</div>}
                  <div className="ov-row ov-row--end">
                    {canResume(run.status) && (
                      <button type="button" className="ds-btn ds-btn--sm" onClick={() => void resume(run.id)}>
                        {t.runs.resume}
                      </button>
                    )}
                    {canReplay(run) && (
                      <button
                        type="button"
                        className="ds-btn ds-btn--sm"
                        disabled={replaying !== null}
                        onClick={() => void replay(run.id)}
                      >
                        {replaying === run.id ? t.runs.replaying : t.runs.replay}
                      </button>
                    )}
                  </div>
                </>
              )}
            </li>
          );
        })}
      </ul>
    </PanelFrame>
  );
}
