import { describe, expect, it } from "vitest";
import { cardsTexts } from "../../i18n/cards";
import { codeLine, detectLocalRequest, localOutcomeMessage, operationLabel } from "./local";

const t = cardsTexts("en").local;

describe("local request detector", () => {
  it.each([
    ["what's in my Downloads?", { op: "list_dir", path: "~/Downloads", limit: 40, reason: "List Downloads folder" }],
    ["read ~/Downloads/a.txt", { op: "list_dir", path: "~/Downloads" }],
    ["看看桌面", { op: "list_dir", path: "~/Desktop", reason: "List Desktop folder" }],
    ["please list my home", { op: "list_dir", path: "~", reason: "List home directory" }],
    ["list /tmp/work，谢谢", { op: "list_dir", path: "/tmp/work", reason: "List /tmp/work" }],
    ["打开 ~/notes/a.md", { op: "list_dir", path: "~/notes/a.md" }],
    ["read ~/notes/todo.md now", { op: "read_file", path: "~/notes/todo.md", limit: 8000, reason: "Read ~/notes/todo.md" }],
    ["run uname for me", { op: "run_command", command: "uname -a", reason: "Show system info" }],
    ["how much disk space is left", { op: "run_command", command: "df -h", reason: "Show disk usage" }],
  ])("%s", (text, expected) => {
    expect(detectLocalRequest(text)).toMatchObject(expected);
  });

  it.each([[""], ["   "], ["read ~/notes/todo"], ["hello there"]])("%j asks for nothing", (text) => {
    expect(detectLocalRequest(text)).toBeNull();
  });
});

describe("local outcome message", () => {
  it("reports a listing with the path, summary, listing and follow-up", () => {
    expect(
      localOutcomeMessage(
        { ok: true, op: "list_dir", path: "/home/a", summary: "2 items", detail: "x\ty\nz\tw", error: null },
        t,
      ),
    ).toBe(
      "[Local computer · list_dir]\nPath: /home/a\n2 items\n\nx\ty\nz\tw\n\nPlease summarize based on the local result above.",
    );
  });

  it("reports a failure in three lines", () => {
    expect(localOutcomeMessage({ ok: false, op: "read_file", error: "not_found" }, t)).toBe(
      "[Local computer · failed]\nOp: read_file\nError: not_found\n\nPlease summarize based on the local result above.",
    );
    expect(localOutcomeMessage({ ok: false, op: "x" }, t)).toContain("Error: unknown");
  });

  it("labels and code lines", () => {
    expect(operationLabel("stat", t)).toBe("Run local command");
    expect(codeLine({ op: "stat", path: "~/a" })).toBe("~/a");
    expect(codeLine({ op: "run_command", command: "df -h" })).toBe("df -h");
    expect(codeLine({ op: "list_dir" })).toBe("");
  });
});
