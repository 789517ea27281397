import { fill, type ShellTexts } from "./text";

export interface StoppedCounts {
  agentTurns?: number;
  chatStreams?: number;
  roomTurns?: number;
  workers?: number;
  handoffs?: number;
  routineRuns?: number;
  codingJobs?: number;
}

const n = (v: unknown): number =>
  typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0;

/** The notice shown after "Stop all": only counts above zero, in a fixed order. */
export function stopSummary(
  stopped: StoppedCounts | undefined | null,
  t: ShellTexts,
): string {
  const s = stopped ?? {};
  const counts: [string, number][] = [
    ["replies", n(s.agentTurns) + n(s.chatStreams)],
    ["roomTurns", n(s.roomTurns)],
    ["workers", n(s.workers)],
    ["handoffs", n(s.handoffs)],
    ["routineRuns", n(s.routineRuns)],
    ["codingJobs", n(s.codingJobs)],
  ];
  const texts = t.stopSummary as unknown as Record<string, string[]>;
  const parts = counts
    .filter(([, count]) => count > 0)
    .map(([key, count]) =>
      fill(t.stopSummary.part, {
        n: count,
        noun: texts[key][count === 1 ? 0 : 1],
      }),
    );
  return parts.length
    ? fill(t.stopSummary.whole, { parts: parts.join(t.stopSummary.joiner) })
    : t.stopSummary.nothing;
}
