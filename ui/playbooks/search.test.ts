import { describe, expect, it } from "vitest";
import { searchPlaybooks, tokenize } from "./search";

describe("query tokens", () => {
  it.each([
    ["English words, stop words and one-letter words dropped", "Help me with the Inbox, a b", ["inbox"]],
    ["runs of punctuation split", "pdf/diff--contract", ["pdf", "diff", "contract"]],
    ["digits count as word characters", "q3 pipeline", ["q3", "pipeline"]],
    ["a CJK word becomes overlapping pairs", "发票提醒", ["发票", "票提", "提醒"]],
    ["a single CJK character yields nothing", "票", []],
    ["CJK stop pieces dropped", "帮我整理", ["我整", "整理"]],
    ["mixed latin and CJK in one word is paired whole", "gmail票据", ["gm", "ma", "ai", "il", "l票", "票据"]],
    ["kana counts as CJK", "メール", ["メー", "ール"]],
    ["only stop words", "the", []],
    ["upper case folded", "CSV", ["csv"]],
  ])("%s", (_name, query, tokens) => {
    expect(tokenize(query)).toEqual(tokens);
  });
});

const ids = (q: string, limit?: number) => searchPlaybooks(q, { limit }).map((h) => h.playbook.id);

describe("scored search", () => {
  it("a title word: the featured ready desk first with 3 + 1 + 1", () => {
    const hits = searchPlaybooks("inbox");
    expect(hits[0]).toMatchObject({ score: 5, matched: ["inbox"] });
    expect(hits[0].playbook.id).toBe("playbook.personal.inbox-triage");
    expect(hits[1].playbook.id).toBe("playbook.personal.subscription-cleanup");
    expect(hits[1].score).toBe(4);
  });

  it.each([
    ["English", "invoice reminder", "playbook.finance.invoice-watch"],
    ["Chinese by its pieces", "发票提醒", "playbook.finance.invoice-watch"],
    ["a three-character Chinese query", "晨间简", "playbook.personal.morning-brief"],
    ["mixed English and Chinese", "pdf 对比", "playbook.finance.pdf-diff"],
    ["a connector id in the secondary text", "hubspot", "playbook.sales.hubspot-pipeline"],
    ["a Chinese bot name", "站会记录员", "playbook.personal.weekly-standup"],
  ])("%s", (_name, query, first) => {
    expect(ids(query)[0]).toBe(first);
  });

  it("a repeated token counts again", () => {
    const once = searchPlaybooks("receipt")[0];
    const twice = searchPlaybooks("receipt receipt")[0];
    expect(twice.playbook.id).toBe(once.playbook.id);
    expect(twice.score - once.score).toBe(3);
    expect(twice.matched).toEqual(["receipt"]);
  });

  it("desks we won't do are never results", () => {
    expect(ids("auto checkout buy", 20)).not.toContain("playbook.life.auto-checkout");
    expect(ids("production deploy unattended", 20)).not.toContain("playbook.engineering.silent-prod");
  });

  it("equal scores fall back to the id order", () => {
    const hits = searchPlaybooks("browser", { limit: 20 });
    for (let i = 1; i < hits.length; i++) {
      const [a, b] = [hits[i - 1], hits[i]];
      expect(a.score > b.score || (a.score === b.score && a.playbook.id.localeCompare(b.playbook.id) < 0)).toBe(true);
    }
  });

  it("limit: default 3, at least 1; no tokens gives nothing", () => {
    expect(ids("browser")).toHaveLength(3);
    expect(ids("browser", 0)).toHaveLength(1);
    expect(ids("the and to")).toEqual([]);
    expect(ids("zzzz qqqq")).toEqual([]);
  });

  it("searches only the given list", () => {
    const finance = searchPlaybooks("inbox", { within: [] });
    expect(finance).toEqual([]);
  });
});
