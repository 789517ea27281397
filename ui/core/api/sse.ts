// Reads a "data:" event stream: lines are split on the raw bytes and only
// complete lines are decoded as UTF-8, so a character split between chunks
// stays whole (a line feed byte never occurs inside a UTF-8 sequence) and a
// chunk costs a scan of its own bytes only. One JSON object per data line.

export type StreamEvent = { type?: string; [field: string]: unknown };

/** Splits decoded text into complete lines; keeps the unfinished tail. */
export class LineSplitter {
  private tail = "";

  /** Appends a piece and returns the lines it completed (without the line feed). */
  push(piece: string): string[] {
    const lines: string[] = [];
    let nl = piece.indexOf("\n");
    if (nl === -1) {
      this.tail += piece;
      return lines;
    }
    lines.push(this.tail + piece.slice(0, nl));
    this.tail = "";
    let start = nl + 1;
    while ((nl = piece.indexOf("\n", start)) !== -1) {
      lines.push(piece.slice(start, nl));
      start = nl + 1;
    }
    this.tail = piece.slice(start);
    return lines;
  }

  /** The remainder after the last line feed. */
  rest(): string {
    const r = this.tail;
    this.tail = "";
    return r;
  }
}

/** Parses one line; undefined for lines that are not usable data events. */
export function parseDataLine(line: string): StreamEvent | undefined {
  if (!line.startsWith("data:")) return undefined;
  const payload = line.slice(5).trim();
  if (!payload) return undefined;
  try {
    const value: unknown = JSON.parse(payload);
    return typeof value === "object" && value !== null
      ? (value as StreamEvent)
      : undefined;
  } catch {
    return undefined;
  }
}

const LF = 0x0a;
/** Below this many bytes a plain loop beats a call into indexOf or set. */
const SHORT = 16;

function firstLineFeed(bytes: Uint8Array): number {
  if (bytes.length > SHORT) return bytes.indexOf(LF);
  for (let i = 0; i < bytes.length; i++) if (bytes[i] === LF) return i;
  return -1;
}

function lastLineFeed(bytes: Uint8Array): number {
  if (bytes.length > SHORT) return bytes.lastIndexOf(LF);
  for (let i = bytes.length - 1; i >= 0; i--) if (bytes[i] === LF) return i;
  return -1;
}

/**
 * Splits a UTF-8 byte stream into lines. The complete lines of a chunk are
 * decoded in one call straight from the chunk; only the bytes of an unfinished
 * line are copied, into a buffer that doubles when full, and decoded once when
 * its line feed arrives. Total work is linear in the input.
 */
export class ByteLineSplitter {
  // The byte order mark is left in; the caller decides where it counts.
  private readonly decoder = new TextDecoder("utf-8", { ignoreBOM: true });
  private buf = new Uint8Array(1024);
  private len = 0;

  /** Hands `onLine` each line the chunk completes (without the line feed). */
  push(chunk: Uint8Array, onLine: (line: string) => void): void {
    const last = lastLineFeed(chunk);
    if (last === -1) {
      this.append(chunk, 0, chunk.length);
      return;
    }
    let start = 0;
    if (this.len > 0) {
      const first = firstLineFeed(chunk);
      this.append(chunk, 0, first);
      onLine(this.take());
      start = first + 1;
    }
    if (start <= last) {
      // chunk[start, last) holds whole lines only: it ends where a line feed is.
      const text =
        start === last ? "" : this.decoder.decode(chunk.subarray(start, last));
      let from = 0;
      let nl: number;
      while ((nl = text.indexOf("\n", from)) !== -1) {
        onLine(text.slice(from, nl));
        from = nl + 1;
      }
      onLine(from === 0 ? text : text.slice(from));
    }
    this.append(chunk, last + 1, chunk.length);
  }

  /** The text after the last line feed; empties the buffer. */
  rest(): string {
    return this.take();
  }

  private take(): string {
    const text =
      this.len === 0 ? "" : this.decoder.decode(this.buf.subarray(0, this.len));
    this.len = 0;
    return text;
  }

  private append(bytes: Uint8Array, from: number, to: number): void {
    const need = this.len + (to - from);
    if (need > this.buf.length) {
      let size = this.buf.length * 2;
      while (size < need) size *= 2;
      const grown = new Uint8Array(size);
      grown.set(this.buf.subarray(0, this.len));
      this.buf = grown;
    }
    if (to - from <= SHORT) {
      for (let i = from; i < to; i++) this.buf[this.len++] = bytes[i];
    } else {
      this.buf.set(bytes.subarray(from, to), this.len);
      this.len = need;
    }
  }
}

/**
 * Reads the whole stream, handing each event to `onEvent`. A throwing handler
 * stops the reading and its error is the result. The reader lock is always
 * released.
 */
export async function readEventStream(
  body: ReadableStream<Uint8Array>,
  onEvent: (event: StreamEvent) => void,
): Promise<void> {
  const reader = body.getReader();
  const lines = new ByteLineSplitter();
  let firstLine = true;
  const handle = (line: string) => {
    if (firstLine) {
      firstLine = false;
      // A byte order mark counts only at the very start of the stream.
      if (line.charCodeAt(0) === 0xfeff) line = line.slice(1);
    }
    const event = parseDataLine(line.endsWith("\r") ? line.slice(0, -1) : line);
    if (event) onEvent(event);
  };
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      lines.push(value, handle);
    }
    const rest = lines.rest().trim();
    if (rest) handle(rest);
  } finally {
    try {
      await reader.cancel().catch(() => undefined);
    } catch {
      // already closed
    }
    reader.releaseLock();
  }
}
