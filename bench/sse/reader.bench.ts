// Event-stream reader over 10 MB delivered in 1-byte chunks and in 64 KB chunks.
// Built and run by run.mjs; prints figures. Each size is also drained with no
// reader at all, so the reader's own work shows apart from the stream's cost of
// delivering ten million chunks. SSE_BENCH_REPEATS=N takes the fastest of N runs.
import { readEventStream } from "../../ui/core/api/sse";

const TARGET = 10 * 1024 * 1024;

function body(): Uint8Array {
  const lines: string[] = [];
  let size = 0;
  let i = 0;
  while (size < TARGET) {
    // A realistic mix: mostly deltas with some multi-byte text, a few other events.
    const line =
      i % 50 === 0
        ? `data: {"type":"tool_event","index":${i},"name":"cloud_browse","phase":"start"}\n\n`
        : `data: {"type":"delta","delta":"token ${i} — schön 日本語 "}\n\n`;
    lines.push(line);
    size += Buffer.byteLength(line);
    i++;
  }
  return new TextEncoder().encode(lines.join(""));
}

function streamOf(
  bytes: Uint8Array,
  chunk: number,
): ReadableStream<Uint8Array> {
  let pos = 0;
  return new ReadableStream<Uint8Array>({
    pull(controller) {
      // Enqueue a batch per pull so the stream machinery is not the whole measurement.
      for (let n = 0; n < 256 && pos < bytes.length; n++) {
        controller.enqueue(bytes.subarray(pos, pos + chunk));
        pos += chunk;
      }
      if (pos >= bytes.length) controller.close();
    },
  });
}

async function drain(stream: ReadableStream<Uint8Array>): Promise<number> {
  const reader = stream.getReader();
  let n = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return n;
    n += value.length;
  }
}

/** Wall-clock and process CPU time; the CPU figure barely moves when other work shares the machine. */
type Timing = { wall: number; cpu: number };

async function time(fn: () => Promise<unknown>): Promise<Timing> {
  const c0 = process.cpuUsage();
  const t0 = performance.now();
  await fn();
  const wall = performance.now() - t0;
  const c = process.cpuUsage(c0);
  return { wall, cpu: (c.user + c.system) / 1000 };
}

const CHUNKS = [
  ["64 KB", 64 * 1024],
  ["1 byte", 1],
] as const;

/** Repeats per chunk size; the fastest run counts (the least disturbed by other load). */
const REPEATS = Math.max(1, Number(process.env.SSE_BENCH_REPEATS) || 2);

type Figures = {
  read: Timing;
  drain: Timing;
  events: number;
  deltaChars: number;
};

async function measure(bytes: Uint8Array, chunk: number): Promise<Figures> {
  let events = 0;
  let deltaChars = 0;
  const read = await time(() =>
    readEventStream(streamOf(bytes, chunk), (e) => {
      events++;
      if (e.type === "delta") deltaChars += (e.delta as string).length;
    }),
  );
  const drained = await time(() => drain(streamOf(bytes, chunk)));
  return { read, drain: drained, events, deltaChars };
}

const fastest = (a: Timing, b: Timing): Timing => ({
  wall: Math.min(a.wall, b.wall),
  cpu: Math.min(a.cpu, b.cpu),
});

const own = (f: Figures): Timing => ({
  wall: Math.max(0, f.read.wall - f.drain.wall),
  cpu: Math.max(0, f.read.cpu - f.drain.cpu),
});

const ms = (t: Timing) =>
  `${t.wall.toFixed(0)} ms (cpu ${t.cpu.toFixed(0)} ms)`;

export async function run(): Promise<void> {
  const bytes = body();
  const mb = bytes.length / (1024 * 1024);
  // Warm up both paths on a slice so the first size measured does not pay for compiling them.
  for (const [, chunk] of CHUNKS)
    await measure(bytes.subarray(0, 1 << 20), chunk);
  const results: Record<string, Figures> = {};
  for (const [label, chunk] of CHUNKS) {
    let best: Figures | undefined;
    for (let r = 0; r < REPEATS; r++) {
      const f = await measure(bytes, chunk);
      best = best
        ? {
            ...f,
            read: fastest(best.read, f.read),
            drain: fastest(best.drain, f.drain),
          }
        : f;
    }
    const figures = best!;
    results[label] = figures;
    const { read, drain, events, deltaChars } = figures;
    console.log(
      `${label.padStart(6)} chunks: reader ${ms(read)}, ${(mb / (read.wall / 1000)).toFixed(1)} MB/s, ${events} events, ${deltaChars} delta chars; ` +
        `bare stream drain ${ms(drain)}; reader's own work ${ms(own(figures))}`,
    );
  }
  const big = results["64 KB"],
    small = results["1 byte"];
  const ownSmall = own(small),
    ownBig = own(big);
  const ratio = (a: number, b: number) => (a / Math.max(1, b)).toFixed(2);
  console.log(
    `1 byte vs 64 KB: total ${ratio(small.read.wall, big.read.wall)}x (goal: at most 2x; ` +
      `the bare 1-byte stream alone is ${ratio(small.drain.wall, big.read.wall)}x); ` +
      `reader's own work over the bare stream ${ratio(ownSmall.wall, ownBig.wall)}x, ` +
      `in cpu time ${ratio(ownSmall.cpu, ownBig.cpu)}x (fastest of ${REPEATS} runs each)`,
  );
  if (small.events !== big.events)
    throw new Error(`event counts differ: ${small.events} vs ${big.events}`);
}
