// Background workers of the selected bot's current thread, above the timeline:
// live ages, milestones, a note to steer an active worker, and Stop.
import { useEffect, useMemo, useRef, useState } from "react";
import type { Worker } from "../../core/api/generated/contract";
import { opKey, useOp } from "../../core/query";
import type { WorkspaceSession } from "../../core/session/types";
import { useVisibleInterval } from "../../kit/useVisibleInterval";
import type { OversightTexts } from "../../i18n/oversight";
import { workerActive, workerBadge } from "../logic/labels";
import { workerAge } from "../logic/time";
import { threadWorkers, workerGist, workersLead } from "../logic/work";
import { Badge, useOversight } from "../parts";

interface Props {
  session: WorkspaceSession;
  botId: string;
  threadId: string;
}

export function WorkersStrip({ session, botId, threadId }: Props) {
  const { t, client, actions, reloadBot, invalidate, qc } = useOversight(session);
  const key = opKey("listWorkers", [botId]);
  const workers = useOp("listWorkers", async (signal) => {
    try {
      return (await client.listWorkers({ botId }, { signal })).workers ?? [];
    } catch {
      return [];
    }
  }, [botId]);
  const all = useMemo(() => workers.data ?? [], [workers.data]);
  const anyActive = all.some((w) => workerActive(w.status));
  const [now, setNow] = useState(Date.now);
  useVisibleInterval(() => setNow(Date.now()), anyActive ? 1000 : null);

  // A worker seen running that has now finished: read the bot again once, and
  // what the coordinator remembers and aims at.
  const seenActive = useRef(new Set<string>());
  useEffect(() => {
    let finished = false;
    for (const w of all) {
      if (workerActive(w.status)) seenActive.current.add(w.id);
      else if (seenActive.current.delete(w.id)) finished = true;
    }
    if (finished) {
      reloadBot(botId);
      for (const name of ["memories", "goals"]) invalidate(name);
    }
  }, [all, botId, reloadBot, invalidate]);

  const replace = (w: Worker | undefined) => {
    if (!w) return;
    qc.setQueryData<Worker[]>(key, (list) => (list ?? []).map((x) => (x.id === w.id ? w : x)));
  };

  const shown = threadWorkers(all, threadId);
  if (shown.length === 0) return null;
  return (
    <section className="ov-strip" aria-label={t.workers.lead}>
      <div className="ov-row">
        <span className="ov-title ov-grow">{workersLead(shown, t)}</span>
        <span className="cb-badge">{shown.length}</span>
      </div>
      {shown.map((w) => (
        <WorkerRow
          key={w.id}
          w={w}
          t={t}
          now={now}
          steer={async (text) => {
            try {
              replace((await client.steerWorker(w.id, { text })).worker);
              return true;
            } catch (e) {
              actions.reportFailure(e);
              return false;
            }
          }}
          stop={async () => {
            try {
              replace((await client.stopWorker(w.id)).worker);
              reloadBot(botId);
            } catch (e) {
              actions.reportFailure(e);
            }
          }}
        />
      ))}
    </section>
  );
}

interface RowProps {
  w: Worker;
  t: OversightTexts;
  now: number;
  steer: (text: string) => Promise<boolean>;
  stop: () => Promise<void>;
}

function WorkerRow({ w, t, now, steer, stop }: RowProps) {
  const [open, setOpen] = useState(false);
  const [note, setNote] = useState("");
  const [busy, setBusy] = useState(false);
  const active = workerActive(w.status);
  const run = async (work: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await work();
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="ov-card" data-worker-id={w.id} data-status={w.status}>
      <button type="button" className="ov-run-head" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <Badge {...workerBadge(w.status, t)} />
        <span className="ov-grow">
          <span className="ov-title">{w.title}</span>{" "}
          <span className="ov-meta">
            {workerGist(w)} · {workerAge(w.createdAt, now, t)}
          </span>
        </span>
      </button>
      {open && (
        <>
          {(w.milestones ?? []).length === 0 ? (
            <div className="ov-meta">{t.workers.noProgress}</div>
          ) : (
            <ul className="ov-list">
              {(w.milestones ?? []).map((m, i) => (
                <li key={i} className="ov-detail">
                  {m.text} <span className="ov-meta">{workerAge(m.at, now, t)}</span>
                </li>
              ))}
            </ul>
          )}
          {w.result && (
            <div className="ov-detail">
              <strong>{t.workers.result}</strong> {w.result}
            </div>
          )}
          {w.error && (
            <div className="ov-detail ov-danger">
              <strong>{t.workers.error}</strong> {w.error}
            </div>
          )}
          {active && (
            <div className="ov-row">
              <input
                className="ds-input ov-grow"
                placeholder={t.workers.note}
                aria-label={t.workers.note}
                value={note}
                disabled={busy}
                onChange={(e) => setNote(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key !== "Enter" || e.shiftKey || e.nativeEvent.isComposing) return;
                  e.preventDefault();
                  const text = note.trim();
                  if (!text) return;
                  void run(async () => {
                    if (await steer(text)) setNote("");
                  });
                }}
              />
              <button type="button" className="ds-btn ds-btn--sm" disabled={busy} onClick={() => void run(stop)}>
                {t.workers.stop}
              </button>
            </div>
          )}
        </>
      )}
    </div>
  );
}
