import { describe, expect, it } from "vitest";
import { libraryTexts } from "../i18n/library";
import {
  firstLine,
  meetingTime,
  parseTemplate,
  proposalSentence,
  restoreVersion,
  splitList,
  taskCount,
  templateErrorText,
  templateJson,
} from "./rules";

const en = libraryTexts("en");
const zh = libraryTexts("zh");

describe("library rules", () => {
  it.each([
    ["x".repeat(100) + "\nrest", "x".repeat(80) + "…"],
    ["短".repeat(81), "短".repeat(80) + "…"],
    ["exactly eighty".padEnd(80, "."), "exactly eighty".padEnd(80, ".")],
    [undefined, ""],
  ])("first line of %j", (body, shown) => expect(firstLine(body)).toBe(shown));

  it("splits address lists at commas, semicolons and line breaks", () => {
    expect(splitList("a@x.io, b@x.io; c@x.io\nd@x.io ,, ")).toEqual(["a@x.io", "b@x.io", "c@x.io", "d@x.io"]);
  });

  it.each([
    ["2", 2],
    [" 3 ", 3],
    ["2.0", null],
    ["0", null],
    ["-1", null],
    ["1e2", null],
    ["", null],
  ])("restore version %j → %j", (text, v) => expect(restoreVersion(text)).toBe(v));

  it.each([["[1,2]"], ["42"], ["\"text\""], ["{broken"], ["   "], ["null"]])("%j is not a template", (text) =>
    expect(parseTemplate(text)).toEqual({ ok: false, code: "bad_json" }),
  );

  it("orders a template's JSON and adds the optional texts only when they are texts", () => {
    const json = templateJson({ category: "team", routines: [], id: "a", version: 3, name: "A", nameZh: undefined, rooms: [], summary: "s" });
    expect(Object.keys(JSON.parse(json))).toEqual(["id", "name", "summary", "rooms", "routines", "category"]);
    expect(json).toContain('\n  "id": "a"');
  });

  it.each([
    ["add", "pending", "Nothing changes until you confirm always allowing “", "”."],
    ["add", "confirmed", "Confirmed: “", "” is always allowed."],
    ["add", "rejected", "Rejected: “", "” was not added as an always-allow rule."],
    ["remove", "pending", "Nothing changes until you confirm removing the always-allow rule “", "”."],
    ["remove", "confirmed", "Confirmed: the always-allow rule “", "” is removed."],
    ["remove", "rejected", "Rejected: the always-allow rule “", "” stays."],
  ] as const)("proposal %s/%s", (action, status, before, after) =>
    expect(proposalSentence({ id: "p", action, status }, en.proposals)).toEqual([before, after]),
  );

  it("Chinese proposal sentences quote in 「」 and any other action adds", () => {
    expect(proposalSentence({ id: "p", action: "grant", status: "confirmed" }, zh.proposals).join("X")).toBe("已确认：「X」将始终允许。");
  });

  it.each([
    [{ code: "catalog_id" }, "Built-in templates cannot be imported. Change the id."],
    ["bad_json", "That is not JSON."],
    [{ code: "version_conflict" }, "That did not work."],
    [new Error("boom"), "That did not work."],
  ])("template error %j", (e, text) => expect(templateErrorText(e, en.templates.errors)).toBe(text));

  it("counts meeting tasks", () => {
    expect([taskCount(1, en.meetings), taskCount(0, en.meetings), taskCount(3, zh.meetings)]).toEqual(["1 task", "0 tasks", "3 个任务"]);
  });

  it("shows a meeting time short, or the raw text when it does not parse", () => {
    expect(meetingTime("not a time", "en")).toBe("not a time");
    expect(meetingTime("2026-03-05T14:07:00Z", "en")).toMatch(/Mar 5, \d{1,2}:07/);
  });
});

describe("the pane's library", () => {
  it("groups a bot's pages by day and week, newest first, timeless last", async () => {
    const { shelfGroups } = await import("./rules");
    // Wednesday 2026-03-11, 15:00 local.
    const now = new Date(2026, 2, 11, 15, 0);
    const at = (d: number, h: number) => new Date(2026, 2, d, h).toISOString();
    const groups = shelfGroups(
      [
        { id: "old", updatedAt: at(8, 23) }, // Sunday before
        { id: "none" },
        { id: "mon", createdAt: at(9, 0) },
        { id: "today-early", updatedAt: at(11, 0) },
        { id: "today-late", updatedAt: at(11, 14), createdAt: at(1, 1) },
      ],
      now,
    );
    expect(groups.map((g) => [g.group, g.pages.map((p) => p.id)])).toEqual([
      ["today", ["today-late", "today-early"]],
      ["thisWeek", ["mon"]],
      ["older", ["old", "none"]],
    ]);
  });
});
