// local_computer_exec from the page of the real window: the program runs with a
// home folder and a temporary folder made for the test, lists a folder in that
// home, reads a file given as a list record, refuses a folder outside, runs a
// fixed command without a shell, and rejects a record that does not fit.
import {
  mkdirSync,
  mkdtempSync,
  realpathSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startDesktop, type DesktopApp } from "../support/desktop";

describe("local computer command from the page", () => {
  let app: DesktopApp;
  let scratch: string;
  let home: string;
  let temp: string;

  beforeAll(async () => {
    scratch = realpathSync(
      mkdtempSync(path.join(tmpdir(), "morvex-local-e2e-")),
    );
    home = path.join(scratch, "home");
    temp = path.join(scratch, "tmp");
    const reports = path.join(home, "Reports");
    mkdirSync(path.join(reports, "2026"), { recursive: true });
    mkdirSync(temp);
    mkdirSync(path.join(scratch, "outside"));
    writeFileSync(path.join(reports, "summary.txt"), "quarterly numbers\n");
    writeFileSync(path.join(reports, "notes.md"), "x".repeat(1532));
    symlinkSync(path.join(scratch, "outside"), path.join(home, "escape"));
    app = await startDesktop({ env: { HOME: home, TMPDIR: temp } });
  });

  afterAll(async () => {
    await app?.close();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it("lists a folder in the home folder with the result keys in order", async () => {
    const r = await app.invoke("local_computer_exec", {
      request: {
        op: "list_dir",
        path: "~/Reports",
        limit: 10,
        reason: "look at the reports",
      },
    });
    expect(r.ok).toBe(true);
    const value = (r as { value: Record<string, unknown> }).value;
    expect(Object.keys(value)).toEqual([
      "ok",
      "op",
      "path",
      "summary",
      "detail",
      "error",
    ]);
    expect(value).toMatchObject({
      ok: true,
      op: "list_dir",
      path: path.join(home, "Reports"),
      summary: "3 items (2 files, 1 dirs). Showing up to 10.",
      error: null,
    });
    // The file system decides the order of the lines.
    expect(String(value.detail).split("\n").sort()).toEqual([
      "2026/\tdir",
      "notes.md\t1532 B",
      "summary.txt\t18 B",
    ]);
  });

  it("reads a file, refuses paths outside home and the temporary folder", async () => {
    const read = await app.invoke("local_computer_exec", {
      request: ["read_file", "~/Reports/summary.txt", null, 9, null],
    });
    const file = path.join(home, "Reports", "summary.txt");
    expect(read).toEqual({
      ok: true,
      value: {
        ok: true,
        op: "read_file",
        path: file,
        summary: `Read ${file} (18 bytes), preview 9 chars.`,
        detail: "quarterly",
        error: null,
      },
    });
    for (const outside of ["/etc", "~/escape"]) {
      const r = await app.invoke("local_computer_exec", {
        request: { op: "list_dir", path: outside },
      });
      expect(r.ok).toBe(true);
      expect((r as { value: Record<string, unknown> }).value).toMatchObject({
        ok: false,
        summary: "list_dir failed",
        error: "path_not_allowed: only home and /tmp",
      });
    }
  });

  it("runs a fixed command directly and refuses anything else", async () => {
    const whoami = await app.invoke("local_computer_exec", {
      request: { op: "run_command", command: " whoami " },
    });
    const ran = (whoami as { value: Record<string, unknown> }).value;
    expect(ran.ok).toBe(true);
    expect(String(ran.detail)).toMatch(/^\S+\n$/);
    expect(ran.summary).toBe(
      `exit 0 \u00b7 ${Buffer.byteLength(String(ran.detail))} bytes out`,
    );

    const refused = await app.invoke("local_computer_exec", {
      request: { op: "run_command", command: "whoami; touch ~/owned" },
    });
    expect((refused as { value: Record<string, unknown> }).value).toMatchObject(
      {
        ok: false,
        summary: "run_command failed",
        error: "command_not_allowed: whoami; touch ~/owned",
      },
    );
  });

  it("rejects a request record that does not fit", async () => {
    for (const request of [{ path: "~" }, { op: "list_dir", limit: -1 }]) {
      const r = await app.invoke("local_computer_exec", { request });
      expect(r.ok).toBe(false);
      expect(r.ok === false && r.error).toMatch(
        /"request".*"local_computer_exec"/,
      );
    }
  });
});
