// The protocol of a bot's terminal over its request/answer operation: open, read
// everything once, then read from the last offset 350 ms after each read ends;
// writes go one after another; a resize follows the widget. Plain code so the
// order of calls is testable without a widget.

export type TerminalOp =
  | { op: "open"; cwd?: string; cols: number; rows: number }
  | { op: "write"; data: string }
  | { op: "read"; since: number }
  | { op: "resize"; cols: number; rows: number }
  | { op: "close" };

export interface TerminalAnswer {
  ok: boolean;
  error?: string;
  output?: string;
  offset?: number;
  alive?: boolean;
}

export interface TerminalHooks {
  call: (op: TerminalOp) => Promise<TerminalAnswer>;
  /** Output for the widget. */
  print: (text: string) => void;
  /** An error for the line above the terminal (null clears it). */
  showError: (text: string | null) => void;
  onOpen: () => void;
  exitedText: string;
  gapMs: number;
  /** Waits between reads; a test passes its own clock. */
  sleep?: (ms: number) => Promise<void>;
}

const wait = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** The error of an answer that is shown; "not open yet" is not. */
function shownError(a: TerminalAnswer): string | null {
  if (a.ok || a.error === "terminal_not_open") return null;
  return a.error ?? "error";
}

export function openTerminal(h: TerminalHooks, size: { cols: number; rows: number }, cwd?: string) {
  let stopped = false;
  let offset = 0;
  // Keys typed while the shell opens wait for it, so the first ones are not lost.
  let opened: () => void = () => undefined;
  let chain: Promise<unknown> = new Promise<void>((r) => (opened = r));
  const sleep = h.sleep ?? wait;

  // Everything once from 0, then from the last offset, each read a gap after the last.
  const readLoop = async () => {
    for (let first = true; !stopped; first = false) {
      if (!first) await sleep(h.gapMs);
      if (stopped) return;
      let a: TerminalAnswer;
      try {
        a = await h.call({ op: "read", since: offset });
      } catch {
        continue; // reads fail quietly and try again
      }
      if (stopped) return;
      if (a.output) h.print(a.output);
      if (typeof a.offset === "number") offset = a.offset;
      // Sleeping or resetting the computer ends its terminal on the service.
      if (a.alive === false || a.error === "terminal_not_open") {
        h.print(`\r\n${h.exitedText}\r\n`);
        stopped = true;
        return;
      }
    }
  };

  const start = async () => {
    try {
      const a = await h.call({ op: "open", cols: size.cols, rows: size.rows, ...(cwd ? { cwd } : {}) });
      if (stopped) return;
      if (!a.ok) return h.showError(shownError(a));
      h.showError(null);
      h.onOpen();
      opened();
      await readLoop();
    } catch (e) {
      if (!stopped) h.showError(e instanceof Error ? e.message : String(e));
    }
  };
  const started = start();

  const queued = (op: TerminalOp) => {
    chain = chain.then(async () => {
      if (stopped) return;
      try {
        const a = await h.call(op);
        const err = shownError(a);
        if (err) h.showError(err);
      } catch {
        // a failed write or resize request shows nothing; the next read tells
      }
    });
    return chain;
  };

  return {
    started,
    write: (data: string) => queued({ op: "write", data }),
    resize: (cols: number, rows: number) => queued({ op: "resize", cols, rows }),
    close: () => {
      if (stopped) return;
      stopped = true;
      void h.call({ op: "close" }).catch(() => undefined);
    },
    get stopped() {
      return stopped;
    },
  };
}
