// "Tasks": the to-dos the bot keeps for this conversation.
import { useState } from "react";
import type { ConversationTask } from "../../core/api/generated/contract";
import { useOp } from "../../core/query";
import { useWorkspace } from "../../core/workspace/context";
import { CheckField } from "../../kit/Field";
import { PanelFrame } from "../../kit/PanelFrame";
import { StatusBlock } from "../../kit/StatusBlock";
import type { PanelProps } from "../../shell/panels";
import { taskMark } from "../logic/labels";
import { fill } from "../logic/text";
import { taskAge } from "../logic/time";
import { orderTasks } from "../logic/work";
import { errorText, useOversight } from "../parts";

export default function TasksPanel({ session, onClose, arg, selectedId }: PanelProps) {
  const { t, lang, client } = useOversight(session);
  const ws = useWorkspace();
  const botId = arg || selectedId;
  const threadId = ws.threadId || "main";
  const tasks = useOp(
    "tasks",
    async (signal) => (await client.tasks({ botId, threadId }, { signal })).tasks ?? [],
    [botId, threadId],
  );
  const [showDone, setShowDone] = useState(true);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const list = tasks.data ?? [];
  const shown = orderTasks(list, showDone);
  const openCount = list.filter((x) => x.status === "open").length;
  const now = Date.now();

  const act = async (call: () => Promise<unknown>) => {
    setBusy(true);
    setFailure(null);
    try {
      await call();
    } catch (e) {
      setFailure(errorText(e, lang));
    } finally {
      setBusy(false);
      void tasks.refetch();
    }
  };
  const scope = { botId, threadId };
  const toggle = (x: ConversationTask) =>
    act(() => client.setTaskStatus(x.id, { ...scope, status: x.status === "open" ? "done" : "open" }));

  return (
    <PanelFrame
      title={t.tasks.title}
      onClose={onClose}
      lang={lang}
      data={tasks.data === undefined ? tasks : undefined}
    >
      <p className="ov-sub">{fill(t.tasks.open, { k: openCount })}</p>
      <CheckField name="showDone" label={t.tasks.showDone} checked={showDone} onChange={setShowDone} />
      {failure && <StatusBlock kind="error" lang={lang} title={failure} />}
      {shown.length === 0 && (
        <StatusBlock kind="empty" lang={lang} title={t.tasks.empty} detail={t.tasks.emptyDetail} picture="checklist" />
      )}
      <ul className="ov-list" aria-label={t.tasks.title}>
        {shown.map((x) => (
          <li key={x.id} className="ov-card" data-status={x.status}>
            <div className="ov-row">
              <button
                type="button"
                className="ov-icon-btn"
                title={x.status === "open" ? t.tasks.complete : t.tasks.reopen}
                aria-label={`${x.status === "open" ? t.tasks.complete : t.tasks.reopen} ${x.title ?? ""}`}
                disabled={busy || x.status === "dismissed"}
                onClick={() => void toggle(x)}
              >
                {taskMark(x.status)}
              </button>
              <div className="ov-grow">
                <div className="ov-title">
                  {x.pinned ? "📌 " : ""}
                  {x.title}
                </div>
                {x.notes && <div className="ov-detail">{x.notes}</div>}
                <div className="ov-meta">
                  {taskAge(x.updatedAt, now, t)}
                  {x.status === "done" && x.doneAt ? ` · ${taskAge(x.doneAt, now, t)}` : ""}
                </div>
              </div>
              <button
                type="button"
                className="ov-icon-btn"
                title={t.tasks.pin}
                aria-label={`${t.tasks.pin} ${x.title ?? ""}`}
                aria-pressed={!!x.pinned}
                disabled={busy}
                onClick={() => void act(() => client.patchTask(x.id, { ...scope, pinned: !x.pinned }))}
              >
                📌
              </button>
              <button
                type="button"
                className="ov-icon-btn"
                title={t.tasks.remove}
                aria-label={`${t.tasks.remove} ${x.title ?? ""}`}
                disabled={busy}
                onClick={() => void act(() => client.deleteTask(x.id, scope))}
              >
                🗑
              </button>
            </div>
          </li>
        ))}
      </ul>
    </PanelFrame>
  );
}
