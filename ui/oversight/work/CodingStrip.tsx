// The selected bot's coding jobs above the timeline: live ones and those that
// ended in the last hours, with Cancel while a job is still going.
import { useState } from "react";
import { useOp } from "../../core/query";
import type { WorkspaceSession } from "../../core/session/types";
import { codingActive, codingBadge } from "../logic/labels";
import { fill } from "../logic/text";
import { jobLine, shownJobs } from "../logic/work";
import { Badge, useOversight } from "../parts";

export function CodingStrip({ session, botId }: { session: WorkspaceSession; botId: string }) {
  const { t, client } = useOversight(session);
  const [active, setActive] = useState(false);
  const jobs = useOp(
    "codingJobs",
    async (signal) => {
      const list = (await client.codingJobs({}, { signal })).jobs ?? [];
      setActive(list.some((j) => j.botId === botId && codingActive(j.status)));
      return list;
    },
    [botId],
    { pollMs: active ? 3000 : 20000 },
  );
  // Load failures leave the strip as it was (or hidden).
  const shown = shownJobs(jobs.data ?? [], botId, Date.now());
  if (shown.length === 0) return null;
  return (
    <section className="ov-strip" aria-label={t.coding.label}>
      {shown.map((j) => (
        <div key={j.id} className="ov-card" data-job-id={j.id}>
          <div className="ov-row">
            <span aria-hidden="true">⌘</span>
            <span className="ov-title">{j.repo}</span>
            <Badge {...codingBadge(j.status, t)} />
            {j.branch && <code>{j.branch}</code>}
            <span className="ov-grow" />
            {codingActive(j.status) && (
              <button
                type="button"
                className="ds-btn ds-btn--sm"
                onClick={() => void client.cancelCodingJob(j.id).then(
                  () => jobs.refetch(),
                  () => jobs.refetch(),
                )}
              >
                {t.coding.cancel}
              </button>
            )}
          </div>
          <div className="ov-meta">
            {j.prUrl ? (
              <a href={j.prUrl} target="_blank" rel="noopener noreferrer">
                {fill(t.coding.viewPr, { n: j.prNumber ?? "" })}
              </a>
            ) : (
              jobLine(j, t)
            )}
          </div>
        </div>
      ))}
    </section>
  );
}
