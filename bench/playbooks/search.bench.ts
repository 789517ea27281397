// What the gallery does on each keystroke: its filter and order over the whole
// catalogue (the scored search once the query has three characters), for queries
// typed one character at a time. Prints the median and the 99th percentile.
import { galleryEntries, ALL } from "../../ui/playbooks/gallery";

const QUERIES = [
  "Draft replies to my support tickets",
  "watch competitor pricing page",
  "发票提醒和收据整理",
  "帮我整理 inbox 的邮件",
  "csv cleanup for the finance team",
];
const ROUNDS = 40;

function percentile(sorted: number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

export function run() {
  // Warm up the code paths once.
  for (const q of QUERIES) galleryEntries({ purpose: ALL, pillar: ALL, query: q });
  const times: number[] = [];
  for (let r = 0; r < ROUNDS; r++) {
    for (const q of QUERIES) {
      const chars = Array.from(q);
      for (let i = 1; i <= chars.length; i++) {
        const typed = chars.slice(0, i).join("");
        const start = performance.now();
        galleryEntries({ purpose: ALL, pillar: ALL, query: typed });
        times.push(performance.now() - start);
      }
    }
  }
  times.sort((a, b) => a - b);
  const us = (ms: number) => `${(ms * 1000).toFixed(0)} µs`;
  console.log(`scenario search per keystroke over 72 desks (${times.length} keystrokes):`);
  console.log(`  median ${us(percentile(times, 50))}, p99 ${us(percentile(times, 99))}, max ${us(times[times.length - 1])}`);
}
