import { describe, expect, it } from "vitest";
import { LineSplitter, readEventStream, type StreamEvent } from "./sse";

function streamOf(chunks: Uint8Array[]): ReadableStream<Uint8Array> {
  let i = 0;
  return new ReadableStream({
    pull(controller) {
      if (i < chunks.length) controller.enqueue(chunks[i++]);
      else controller.close();
    },
  });
}

const bytes = (s: string) => new TextEncoder().encode(s);

function everyByte(s: string): Uint8Array[] {
  return Array.from(bytes(s), (b) => Uint8Array.of(b));
}

async function collect(chunks: Uint8Array[]): Promise<StreamEvent[]> {
  const out: StreamEvent[] = [];
  await readEventStream(streamOf(chunks), (e) => out.push(e));
  return out;
}

const SAMPLE =
  'event: message\ndata: {"type":"start","id":"m1"}\n\n: comment\ndata: {"type":"delta","delta":"你好 👋"}\n\r\ndata: {"type":"done","message":{"text":"你好 👋","id":"m1"}}';

describe("event-stream reader", () => {
  it.each([
    ["one chunk", [bytes(SAMPLE)]],
    ["1-byte chunks", everyByte(SAMPLE)],
    ["split inside a multi-byte character", (() => {
      const all = bytes(SAMPLE);
      const cut = all.indexOf(0xe4) + 1; // inside the first Chinese character
      return [all.slice(0, cut), all.slice(cut)];
    })()],
  ])("%s: last event without a line feed still arrives, characters stay whole", async (_, chunks) => {
    const events = await collect(chunks);
    expect(events.map((e) => e.type)).toEqual(["start", "delta", "done"]);
    expect(events[1].delta).toBe("你好 👋");
  });

  it("keeps a long line whole when it arrives in many pieces", async () => {
    const long = "长".repeat(3000) + "x".repeat(5000);
    const all = bytes(`data: {"type":"delta","delta":"${long}"}\ndata: {"type":"done"}\n`);
    const chunks: Uint8Array[] = [];
    for (let i = 0; i < all.length; i += 7) chunks.push(all.slice(i, i + 7));
    const events = await collect(chunks);
    expect(events.map((e) => e.type)).toEqual(["delta", "done"]);
    expect(events[0].delta).toBe(long);
  });

  it("skips broken JSON and keeps reading", async () => {
    const events = await collect([bytes('data: {"type":"a"\ndata: not json\ndata: {"type":"b"}\n')]);
    expect(events.map((e) => e.type)).toEqual(["b"]);
  });

  it("ignores lines that are not data lines, and data without a space", async () => {
    const events = await collect([bytes('id: 3\nretry: 10\ndata:{"type":"x"}\n\n')]);
    expect(events).toEqual([{ type: "x" }]);
  });

  it("stops on a throwing handler and releases the lock", async () => {
    const stream = streamOf([bytes('data: {"type":"a"}\ndata: {"type":"b"}\n')]);
    const seen: string[] = [];
    await expect(
      readEventStream(stream, (e) => {
        seen.push(String(e.type));
        throw new Error("stop here");
      }),
    ).rejects.toThrow("stop here");
    expect(seen).toEqual(["a"]);
    expect(stream.locked).toBe(false);
  });

  it("releases the lock after a normal end", async () => {
    const stream = streamOf([bytes('data: {"type":"a"}')]);
    await readEventStream(stream, () => undefined);
    expect(stream.locked).toBe(false);
  });
});

describe("line splitting", () => {
  // Counts the characters every string search looks at while `run` runs: a splitter
  // that searches its whole buffer again for each piece reads n²/2 characters.
  function scannedChars(run: () => void): number {
    const proto = String.prototype as unknown as Record<
      string,
      (...args: unknown[]) => unknown
    >;
    const names = ["indexOf", "lastIndexOf", "includes", "search", "split", "match"];
    const saved = names.map((n) => proto[n]);
    let scanned = 0;
    names.forEach((n, i) => {
      proto[n] = function (this: string, ...args: unknown[]) {
        const from = n === "indexOf" || n === "includes" ? Number(args[1] ?? 0) : 0;
        scanned += Math.max(0, this.length - (Number.isFinite(from) ? from : 0));
        return saved[i].apply(this, args);
      };
    });
    try {
      run();
    } finally {
      names.forEach((n, i) => (proto[n] = saved[i]));
    }
    return scanned;
  }

  it.each([
    ["1-character pieces", 1],
    ["7-character pieces", 7],
    ["4 KB pieces", 4096],
  ])("a 50,000-character line in %s is scanned about once", (_name, size) => {
    const text = "x".repeat(50_000) + "\nrest";
    const s = new LineSplitter();
    const lines: string[] = [];
    const scanned = scannedChars(() => {
      for (let i = 0; i < text.length; i += size)
        lines.push(...s.push(text.slice(i, i + size)));
    });
    expect(lines).toEqual(["x".repeat(50_000)]);
    expect(s.rest()).toBe("rest");
    // Each character looked at a small number of times, not once per later piece.
    expect(scanned).toBeLessThanOrEqual(3 * text.length);
  });

  it("the scan counter sees a splitter that searches its whole buffer", () => {
    let buffer = "";
    const quadratic = (piece: string) => {
      buffer += piece;
      return buffer.indexOf("\n");
    };
    const text = "x".repeat(5_000);
    const scanned = scannedChars(() => {
      for (const ch of text) quadratic(ch);
    });
    expect(scanned).toBeGreaterThan(10 * text.length);
  });
});
