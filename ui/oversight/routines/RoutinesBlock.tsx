// The routines of the selected bot, in its details: pause and resume, try now,
// edit and the run history.
import { useRef, useState } from "react";
import type { Routine } from "../../core/api/generated/contract";
import type { WorkspaceSession } from "../../core/session/types";
import { useWorkspace } from "../../core/workspace/context";
import { Menu } from "../../kit/Menu";
import { StatusBlock } from "../../kit/StatusBlock";
import type { OversightTexts } from "../../i18n/oversight";
import { pick } from "../logic/text";
import { absoluteTime, lastRunText } from "../logic/time";
import { useOversight } from "../parts";
import { RunHistoryDialog } from "./RunHistoryDialog";
import { useBotRoutines } from "./useBotRoutines";

export default function RoutinesBlock({ session, botId }: { session: WorkspaceSession; botId: string }) {
  const o = useOversight(session);
  const { t, lang, client, actions, reloadBot } = o;
  const ws = useWorkspace();
  const { routines } = useBotRoutines(client, botId);
  const [history, setHistory] = useState<Routine | null>(null);

  const call = async (work: () => Promise<unknown>, notice?: string) => {
    try {
      await work();
      if (notice) actions.setNotice(notice);
    } catch (e) {
      actions.reportFailure(e);
    } finally {
      reloadBot(botId);
    }
  };

  if (routines.length === 0)
    return (
      <section className="ov-routines" aria-label={t.routines.heading}>
        <StatusBlock kind="empty" lang={lang} picture="routines" title={t.routines.empty} />
      </section>
    );

  return (
    <section className="ov-routines" aria-label={t.routines.heading}>
      <div className="ov-routines__head">
        <span aria-hidden="true">🕘</span>
        <span className="ov-grow">{t.routines.heading}</span>
        <button
          type="button"
          className="ov-icon-btn"
          aria-label={t.routines.add}
          title={t.routines.add}
          onClick={() => ws.openPanel("RoutineEditor", "")}
        >
          +
        </button>
      </div>
      <ul className="ov-list">
        {routines.map((r) => (
          <RoutineRow
            key={r.id}
            r={r}
            t={t}
            lang={lang}
            zone={o.zone}
            onToggle={() =>
              void call(() => (r.status === "paused" ? client.resumeRoutine(r.id) : client.pauseRoutine(r.id)))
            }
            onTry={() => void call(() => client.runRoutine(r.id), t.routines.started)}
            onEdit={() => ws.openPanel("RoutineEditor", r.id)}
            onHistory={() => setHistory(r)}
          />
        ))}
      </ul>
      {history && <RunHistoryDialog session={session} routine={history} onClose={() => setHistory(null)} />}
    </section>
  );
}

interface RowProps {
  r: Routine;
  t: OversightTexts;
  lang: "en" | "zh" | "ja" | "ko";
  zone: string | null;
  onToggle: () => void;
  onTry: () => void;
  onEdit: () => void;
  onHistory: () => void;
}

function RoutineRow({ r, t, lang, zone, onToggle, onTry, onEdit, onHistory }: RowProps) {
  const more = useRef<HTMLButtonElement>(null);
  const [menuAt, setMenuAt] = useState<{ x: number; y: number } | null>(null);
  const active = r.status !== "paused";
  const title = pick(lang, r.title, r.titleZh);
  const toggleWord = active ? t.routines.pause : t.routines.resume;
  const showNext = active && !!r.nextRunAt;
  let last = "";
  let lastClass = "";
  if (r.lastRunAt || showNext) {
    if (r.lastRunStatus === "error") [last, lastClass] = [t.routines.lastFailed, "ov-danger"];
    else if (r.lastRunStatus === "skipped") [last, lastClass] = [t.routines.lastSkipped, "ov-warn"];
    else if (r.lastRunAt) last = t.routines.last + lastRunText(r.lastRunAt, Date.now(), t);
  }
  return (
    <li className="ov-routine" data-routine-id={r.id} data-status={r.status}>
      <button
        type="button"
        className="ov-toggle"
        aria-pressed={active}
        title={toggleWord}
        aria-label={`${toggleWord} ${title}`}
        onClick={onToggle}
      />
      <div className="ov-grow">
        <div className="ov-title ov-clip">{title}</div>
        <div className="ov-meta ov-clip">{pick(lang, r.schedule, r.scheduleZh)}</div>
        {r.triggerState === "not_connected" && <div className="ov-meta ov-warn">{t.routines.notConnected}</div>}
        {(last || showNext) && (
          <div className="ov-meta">
            {last && <span className={lastClass}>{last}</span>}
            {last && showNext && " · "}
            {showNext && t.routines.next + absoluteTime(r.nextRunAt, lang, zone)}
          </div>
        )}
      </div>
      <button
        type="button"
        className="ov-icon-btn"
        title={t.routines.tryNow}
        aria-label={`${t.routines.tryNow} ${title}`}
        onClick={onTry}
      >
        ▶
      </button>
      <button
        ref={more}
        type="button"
        className="ov-icon-btn"
        aria-label={t.routines.more}
        title={t.routines.more}
        aria-haspopup="menu"
        onClick={(e) => {
          const b = e.currentTarget.getBoundingClientRect();
          setMenuAt({ x: b.left, y: b.bottom + 4 });
        }}
      >
        ⋯
      </button>
      {menuAt && (
        <Menu
          label={t.routines.more}
          at={menuAt}
          anchor={more}
          onClose={() => setMenuAt(null)}
          items={[
            { key: "edit", label: t.routines.edit, onSelect: onEdit },
            { key: "history", label: t.routines.history, onSelect: onHistory },
          ]}
        />
      )}
    </li>
  );
}
