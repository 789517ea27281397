// How long the revision difference takes for two 5,000-line skills against two
// 50-line ones (each pair differs on every tenth line).
import { revisionDiff, MAX_CELLS } from "../../ui/skills/lineDiff";

function pair(lines: number): [string, string] {
  const before = Array.from({ length: lines }, (_, i) => `step ${i + 1}: do the thing number ${i}`);
  const after = before.map((l, i) => (i % 10 === 3 ? `${l} (changed)` : l));
  return [before.join("\n"), after.join("\n")];
}

function time(lines: number, rounds: number): number {
  const [a, b] = pair(lines);
  revisionDiff(a, b);
  const start = performance.now();
  for (let i = 0; i < rounds; i++) revisionDiff(a, b);
  return (performance.now() - start) / rounds;
}

export function run() {
  const small = time(50, 2000);
  const large = time(5000, 20);
  // The largest pair that still gets a line-by-line comparison (1,999 lines each).
  const edge = time(Math.floor(Math.sqrt(MAX_CELLS)) - 1, 5);
  console.log(`skill diff, 50 lines:      ${(small * 1000).toFixed(1)} µs`);
  console.log(`skill diff, 5,000 lines:   ${large.toFixed(2)} ms (past the 4,000,000-cell bound: replaced wholesale)`);
  console.log(`ratio 5,000 / 50:          ${(large / small).toFixed(1)}×`);
  console.log(`skill diff, 1,999 lines:   ${edge.toFixed(1)} ms (largest compared line by line)`);
}
