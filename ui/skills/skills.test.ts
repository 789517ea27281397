import { describe, expect, it } from "vitest";
import { diffLines, revisionDiff, splitLines, type DiffEntry } from "./lineDiff";
import { isSecretKey, maskValue, skillErrorText, skillMatches, splitTags, type SkillErrorCode } from "./rules";

const lines = (n: number, f = (i: number) => `line ${i + 1}`) => Array.from({ length: n }, (_, i) => f(i)).join("\n");
const show = (entries: DiffEntry[]) =>
  entries.map((e) => (e.kind === "gap" ? `…${e.count}` : `${{ same: " ", added: "+", deleted: "-" }[e.kind]}${e.text}`));

describe("revision difference", () => {
  it.each([
    ["identical texts", "a\nb", "a\nb", 0, 0, ["…2"]],
    ["only a trailing line break differs", "a\nb\n", "a\nb", 0, 0, ["…2"]],
    ["a line added at the end", "a", "a\nb", 1, 0, [" a", "+b"]],
    ["a changed line is deleted then added", "x\ny\nz", "x\nY\nz", 1, 1, [" x", "-y", "+Y", " z"]],
    ["empty before", "", "a", 1, 1, ["-", "+a"]],
    ["CJK lines compare whole", "第一步\n第二步\n第三步", "第一步\n第二步：检查\n第三步", 1, 1, [" 第一步", "-第二步", "+第二步：检查", " 第三步"]],
  ])("%s", (_name, before, after, added, deleted, entries) => {
    const d = revisionDiff(before, after);
    expect([d.added, d.deleted]).toEqual([added, deleted]);
    expect(show(d.entries)).toEqual(entries);
  });

  it("keeps two lines each side of a change and folds the rest", () => {
    const before = lines(20);
    const after = lines(20, (i) => (i === 9 ? "changed" : `line ${i + 1}`));
    expect(show(revisionDiff(before, after).entries)).toEqual([
      "…7", " line 8", " line 9", "-line 10", "+changed", " line 11", " line 12", "…8",
    ]);
  });

  it("when deletion and addition tie, the old line goes first", () => {
    expect(diffLines("a\nb", "b\na").map((l) => l.kind)).toEqual(["deleted", "same", "added"]);
  });

  it("past four million cells, every old line is deleted and every new one added", () => {
    const before = lines(2000);
    const after = lines(2000, (i) => (i === 0 ? "new first" : `line ${i + 1}`));
    const d = revisionDiff(before, after);
    expect([d.deleted, d.added]).toEqual([2000, 2000]);
    expect(d.entries.slice(0, 1)).toEqual([{ kind: "deleted", text: "line 1" }]);
    expect(d.entries[2000]).toEqual({ kind: "added", text: "new first" });
    // Just under the bound the comparison runs: 1999 × 1999 cells … plus one line each.
    expect(revisionDiff(lines(1998), lines(1998, (i) => (i === 0 ? "x" : `line ${i + 1}`))).added).toBe(1);
  });

  it("a very long line is one line", () => {
    const long = "步".repeat(200_000);
    const d = revisionDiff(`a\n${long}\nb`, `a\n${long}!\nb`);
    expect([d.added, d.deleted]).toEqual([1, 1]);
    expect(splitLines(long)).toHaveLength(1);
  });
});

describe("skill rules", () => {
  const texts = Object.fromEntries(
    ["name_taken", "builtin_readonly", "secret", "body_too_long", "name_too_long"].map((c) => [c, `T:${c}`]),
  ) as Record<SkillErrorCode, string>;

  it.each([
    [new Error("secret and name_taken both"), "T:name_taken"],
    [{ message: "body_too_long: 8000 characters max" }, "T:body_too_long"],
    ["plain builtin_readonly text", "T:builtin_readonly"],
    [new Error("Network down"), "Network down"],
  ])("maps %o", (e, shown) => expect(skillErrorText(e, texts)).toBe(shown));

  it("filters by chip and by text in any name, description or tag", () => {
    const built = { id: "1", name: "Weekly report", builtIn: true, tags: ["finance"] };
    const mine = { id: "2", name: "Draft", nameZh: "起草", descriptionZh: "写邮件" };
    expect(skillMatches(built, "mine", "")).toBe(false);
    expect(skillMatches(mine, "builtIn", "")).toBe(false);
    expect(skillMatches(built, "all", "FINANCE")).toBe(true);
    expect(skillMatches(mine, "mine", "邮件")).toBe(true);
    expect(skillMatches(mine, "all", "report")).toBe(false);
  });

  it("splits tags at commas and drops empty ones", () => {
    expect(splitTags(" a, b ,,c, ")).toEqual(["a", "b", "c"]);
  });
});

describe("saved field masking", () => {
  it.each([
    ["password", true],
    ["Wifi-PASSWD", true],
    ["api_key", true],
    ["api-key", true],
    ["apikey", true],
    ["github-token", true],
    ["card-pin", true],
    ["pin", true],
    ["pinyin-name", false],
    ["pinned", false],
    ["full-name", false],
    ["db-credential", true],
  ])("%s secret-looking: %s", (key, secret) => expect(isSecretKey(key)).toBe(secret));

  it.each([
    ["", ""],
    ["1234", "••••"],
    ["密码四字", "••••"],
    ["hunter2", "hu••••"],
  ])("masks %j as %j", (value, masked) => expect(maskValue(value)).toBe(masked));
});
