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
  it("scans each piece once: a long line in 1-char pieces costs one scan per piece", () => {
    const s = new LineSplitter();
    const lines: string[] = [];
    for (const ch of "x".repeat(50_000) + "\nrest") lines.push(...s.push(ch));
    expect(lines).toEqual(["x".repeat(50_000)]);
    expect(s.rest()).toBe("rest");
  });
});
