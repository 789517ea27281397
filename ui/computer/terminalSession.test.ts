import { describe, expect, it } from "vitest";
import { openTerminal, type TerminalAnswer, type TerminalOp } from "./terminalSession";

/** A scripted shell: answers per op kind in order, records every call. */
function fakeShell(script: Partial<Record<TerminalOp["op"], (TerminalAnswer | Error)[]>>) {
  const calls: TerminalOp[] = [];
  const printed: string[] = [];
  const errors: (string | null)[] = [];
  let opened = false;
  const call = async (op: TerminalOp) => {
    calls.push(op);
    const next = script[op.op]?.shift() ?? { ok: true };
    if (next instanceof Error) throw next;
    return next;
  };
  return { calls, printed, errors, call, get opened() { return opened; }, hooks: {
    call,
    print: (s: string) => printed.push(s),
    showError: (e: string | null) => errors.push(e),
    onOpen: () => { opened = true; },
    exitedText: "[terminal exited]",
    gapMs: 350,
    sleep: () => Promise.resolve(),
  } };
}

describe("terminal session", () => {
  it("opens, reads from 0, follows the offset, and stops once after the shell exits", async () => {
    const sh = fakeShell({
      read: [
        { ok: true, output: "$ ", offset: 2, alive: true },
        new Error("network"),
        { ok: true, output: "ls\r\n", offset: 6, alive: true },
        { ok: true, output: "bye", offset: 9, alive: false },
      ],
    });
    const s = openTerminal(sh.hooks, { cols: 80, rows: 24 }, "/home/bot");
    await s.started;
    expect(sh.calls[0]).toEqual({ op: "open", cols: 80, rows: 24, cwd: "/home/bot" });
    expect(sh.calls.filter((c) => c.op === "read").map((c) => (c as { since: number }).since)).toEqual([0, 2, 2, 6]);
    expect(sh.printed.join("")).toBe("$ ls\r\nbye\r\n[terminal exited]\r\n");
    expect(sh.opened).toBe(true);
    expect(s.stopped).toBe(true);
  });

  it("stops reading once the computer's sleep or reset has ended the terminal", async () => {
    const sh = fakeShell({
      read: [
        { ok: true, output: "$ ", offset: 2, alive: true },
        { ok: false, error: "terminal_not_open" },
        { ok: true, output: "never read", offset: 9, alive: true },
      ],
    });
    const s = openTerminal(sh.hooks, { cols: 80, rows: 24 });
    await s.started;
    expect(sh.calls.filter((c) => c.op === "read")).toHaveLength(2);
    expect(sh.printed.join("")).toBe("$ \r\n[terminal exited]\r\n");
    expect(s.stopped).toBe(true);
    expect(sh.errors.at(-1)).toBeNull();
  });

  it.each([
    ["a refused open shows its error", { open: [{ ok: false, error: "sandbox_unavailable" }] }, "sandbox_unavailable"],
    ["a failed open request shows its message", { open: [new Error("HTTP 500")] }, "HTTP 500"],
    ["not open yet is not shown", { open: [{ ok: false, error: "terminal_not_open" }] }, null],
  ] as const)("%s", async (_n, script, shown) => {
    const sh = fakeShell(structuredClone(script) as never);
    const s = openTerminal(sh.hooks, { cols: 80, rows: 24 });
    await s.started;
    expect(sh.errors.at(-1) ?? null).toBe(shown);
    expect(sh.opened).toBe(false);
    expect(sh.calls.some((c) => c.op === "read")).toBe(false);
  });

  it("writes go one after another in typing order; a refused write shows its error; close is sent once", async () => {
    let release: () => void = () => undefined;
    const gate = new Promise<void>((r) => (release = r));
    const order: string[] = [];
    const sh = fakeShell({ read: [{ ok: true, alive: true }] });
    const slowCall = async (op: TerminalOp) => {
      if (op.op === "write" && op.data === "a") await gate;
      if (op.op === "write") order.push(op.data);
      if (op.op === "write" && op.data === "b") return { ok: false, error: "read_only" };
      if (op.op === "read") return new Promise<TerminalAnswer>(() => undefined); // a read that never ends
      return sh.call(op);
    };
    const s = openTerminal({ ...sh.hooks, call: slowCall }, { cols: 80, rows: 24 });
    // Typed before the shell answered the open: sent after it.
    const w1 = s.write("a");
    const w2 = s.write("b");
    void s.resize(100, 30);
    release();
    await Promise.all([w1, w2]);
    expect(order).toEqual(["a", "b"]);
    expect(sh.calls[0].op).toBe("open");
    expect(sh.errors).toContain("read_only");
    s.close();
    s.close();
    expect(sh.calls.filter((c) => c.op === "close")).toHaveLength(1);
  });
});
