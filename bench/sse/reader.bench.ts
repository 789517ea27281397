// Event-stream reader over 10 MB delivered in 1-byte chunks and in 64 KB chunks.
// Built and run by run.mjs; prints figures.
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

async function time(fn: () => Promise<unknown>): Promise<number> {
  const t0 = performance.now();
  await fn();
  return performance.now() - t0;
}

export async function run(): Promise<void> {
  const bytes = body();
  const mb = bytes.length / (1024 * 1024);
  const results: Record<
    string,
    { read: number; drain: number; events: number }
  > = {};
  for (const [label, chunk] of [
    ["64 KB", 64 * 1024],
    ["1 byte", 1],
  ] as const) {
    let events = 0;
    let deltaChars = 0;
    const read = await time(() =>
      readEventStream(streamOf(bytes, chunk), (e) => {
        events++;
        if (e.type === "delta") deltaChars += (e.delta as string).length;
      }),
    );
    const drained = await time(() => drain(streamOf(bytes, chunk)));
    results[label] = { read, drain: drained, events };
    console.log(
      `${label.padStart(6)} chunks: reader ${read.toFixed(0)} ms (${(mb / (read / 1000)).toFixed(1)} MB/s, ${events} events, ${deltaChars} delta chars); ` +
        `bare stream drain ${drained.toFixed(0)} ms; reader's own work ${(read - drained).toFixed(0)} ms`,
    );
  }
  const big = results["64 KB"],
    small = results["1 byte"];
  console.log(
    `1 byte vs 64 KB: total ${(small.read / big.read).toFixed(2)}x; reader's own work ${((small.read - small.drain) / Math.max(1, big.read - big.drain)).toFixed(2)}x (goal: at most 2x)`,
  );
  if (small.events !== big.events)
    throw new Error(`event counts differ: ${small.events} vs ${big.events}`);
}
