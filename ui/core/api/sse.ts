// Reads a "data:" event stream: incremental UTF-8, line splitting that never
// rescans earlier input, one JSON object per data line.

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
    return typeof value === "object" && value !== null ? (value as StreamEvent) : undefined;
  } catch {
    return undefined;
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
  const decoder = new TextDecoder("utf-8");
  const lines = new LineSplitter();
  const handle = (line: string) => {
    const event = parseDataLine(line.endsWith("\r") ? line.slice(0, -1) : line);
    if (event) onEvent(event);
  };
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      for (const line of lines.push(decoder.decode(value, { stream: true }))) handle(line);
    }
    for (const line of lines.push(decoder.decode())) handle(line);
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
