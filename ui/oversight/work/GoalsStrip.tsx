// "Rules and goals" above the coordinator's timeline: its open goals and what it
// remembers, folded at first.
import { useState } from "react";
import type { Goal, Memory } from "../../core/api/generated/contract";
import { useOp } from "../../core/query";
import type { WorkspaceSession } from "../../core/session/types";
import { useWorkspace } from "../../core/workspace/context";
import { fill, pick } from "../logic/text";
import { useOversight } from "../parts";

export function GoalsStrip({ session }: { session: WorkspaceSession }) {
  const { t, lang, client, invalidate } = useOversight(session);
  const ws = useWorkspace();
  const [open, setOpen] = useState(false);
  // Each read that fails counts as empty.
  const memories = useOp("memories", async (signal): Promise<Memory[]> => {
    try {
      return (await client.memories({}, { signal })).memories ?? [];
    } catch {
      return [];
    }
  });
  const goals = useOp("goals", async (signal): Promise<Goal[]> => {
    try {
      return (await client.goals({}, { signal })).goals ?? [];
    } catch {
      return [];
    }
  });
  const mem = memories.data ?? [];
  const activeGoals = (goals.data ?? []).filter((g) => g.status === "active");
  if (mem.length === 0 && activeGoals.length === 0) return null;

  const after = (work: Promise<unknown>) =>
    void work.catch(() => undefined).finally(() => {
      invalidate("memories");
      invalidate("goals");
    });

  return (
    <section className="ov-strip" aria-label={fill(t.goals.toggle, { g: activeGoals.length, m: mem.length })}>
      <button type="button" className="ov-strip__lead" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {fill(t.goals.toggle, { g: activeGoals.length, m: mem.length })}
      </button>
      {open && (
        <>
          <div className="ov-row">
            <span className="ov-title ov-grow">{fill(t.goals.memory, { m: mem.length })}</span>
            {ws.hasPanel("MemoryModal") && (
              <button type="button" className="ds-btn ds-btn--sm" onClick={() => ws.openPanel("MemoryModal")}>
                {t.goals.manage}
              </button>
            )}
          </div>
          {activeGoals.slice(0, 4).map((g) => (
            <div key={g.id} className="ov-row">
              <div className="ov-grow">
                <div className="ov-title">{pick(lang, g.title, g.titleZh)}</div>
                <div className="ov-meta">
                  {t.goals.next}: {g.nextAction}
                  {g.lastProgress ? ` · ${t.goals.last}: ${g.lastProgress}` : ""}
                </div>
              </div>
              <button type="button" className="ds-btn ds-btn--sm" onClick={() => after(client.patchGoal(g.id, { status: "paused" }))}>
                {t.goals.pause}
              </button>
              <button type="button" className="ds-btn ds-btn--sm" onClick={() => after(client.patchGoal(g.id, { status: "done" }))}>
                {t.goals.done}
              </button>
            </div>
          ))}
          {mem.slice(-6).map((m) => (
            <div key={m.id} className="ov-row">
              <span className="ov-detail ov-grow">{m.text}</span>
              <button type="button" className="ds-btn ds-btn--sm ds-btn--ghost" onClick={() => after(client.forgetMemory(m.id))}>
                {t.goals.forget}
              </button>
            </div>
          ))}
        </>
      )}
    </section>
  );
}
