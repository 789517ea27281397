import { describe, expect, it } from "vitest";
import {
  accountLine,
  chartBars,
  compactNumber,
  creditGauge,
  cut,
  handoffView,
  initials,
  latestHandoffs,
  monthDay,
  premiumOutOfReach,
  sourceKind,
  utcDate,
  zoneChoice,
} from "./logic";

describe("initials", () => {
  it.each([
    ["Ada Lovelace", "AL"],
    ["ada", "A"],
    ["  grace   brewster murray hopper ", "GB"],
    ["", "?"],
    ["   ", "?"],
    [null, "?"],
    ["élodie durand", "ÉD"],
    ["𝒜lice Smith", "𝒜S"],
    ["李 小龙", "李小"],
  ])("%j → %s", (name, want) => expect(initials(name)).toBe(want));
});

describe("account line", () => {
  it.each([
    [{ email: "a@b.c", workspace: "Home", planId: "local" }, "a@b.c · Home · Plan local"],
    [{ email: "a@b.c" }, "a@b.c"],
    [{ workspace: "Home", planId: "pro" }, "Home · Plan pro"],
    [{ email: "", workspace: " ", planId: null }, "Local account"],
    [{}, "Local account"],
  ])("%j", (parts, want) => expect(accountLine(parts, "Plan", "Local account")).toBe(want));

  it.each([
    ["membership", "membership"],
    ["guest", "guest"],
    ["local", "local"],
    ["", "local"],
    [undefined, "local"],
  ] as const)("source %j → %s", (source, want) => expect(sourceKind(source)).toBe(want));
});

describe("compact numbers", () => {
  it.each([
    [0, "en-US", "0"],
    [9_999, "en-US", "9,999"],
    [9_999, "de-DE", "9.999"],
    [10_000, "en-US", "10.0k"],
    [12_345, "en-US", "12.3k"],
    [999_999, "en-US", "1000.0k"],
    [1_000_000, "en-US", "1.0M"],
    [2_560_000, "en-US", "2.6M"],
    [Number.NaN, "en-US", "0"],
  ])("%d in %s → %s", (n, locale, want) => expect(compactNumber(n, locale)).toBe(want));
});

describe("calls chart", () => {
  const days = (calls: number[]) => calls.map((c, i) => ({ day: `2026-03-${String(i + 1).padStart(2, "0")}`, calls: c, tokens: c * 10 }));

  it("fits the bars and their gaps into the width, at least 2 units each", () => {
    for (const n of [7, 14, 30]) {
      const { bars } = chartBars(days(Array(n).fill(1)));
      const w = (480 - 2 * (n - 1)) / n;
      expect(bars[0].width).toBeCloseTo(w);
      const last = bars[n - 1];
      expect(last.x + last.width).toBeCloseTo(480);
    }
    expect(chartBars(days(Array(400).fill(1))).bars[0].width).toBe(2);
  });

  it.each([
    // calls of the days, the bar heights
    [[0, 5, 10], [0, 46, 92]],
    [[1, 1000], [2, 92]],
    [[0, 0, 0], [0, 0, 0]],
    [[1], [92]],
  ])("heights of %j", (calls, heights) => {
    const { bars } = chartBars(days(calls));
    expect(bars.map((b) => b.height)).toEqual(heights);
    for (const b of bars) expect(b.y + b.height).toBe(96);
  });

  it("scales to the peak, which is at least 1", () => {
    expect(chartBars(days([0, 0])).peak).toBe(1);
    expect(chartBars(days([3, 7, 2])).peak).toBe(7);
    expect(chartBars([]).bars).toEqual([]);
  });

  it.each([
    ["2026-03-05", "03-05"],
    ["2026-12-31T00:00:00Z", "12-31"],
    ["soon", "soon"],
  ])("day label %s → %s", (day, want) => expect(monthDay(day)).toBe(want));
});

describe("credit gauge", () => {
  it.each([
    [{ credits: 100, remaining: 20 }, { remaining: 20, tone: "warn", percent: 20 }],
    [{ credits: 100, remaining: 21 }, { remaining: 21, tone: "ok", percent: 21 }],
    [{ credits: 100, remaining: 150 }, { remaining: 100, tone: "ok", percent: 100 }],
    [{ credits: 100, remaining: 0 }, { remaining: 0, tone: "empty", percent: 0 }],
    [{ credits: 100, remaining: -5 }, { remaining: 0, tone: "empty", percent: 0 }],
    [{ credits: 0, remaining: 0 }, { remaining: 0, tone: "empty", percent: 0 }],
    [{ credits: 10.9, remaining: 3.7 }, { remaining: 3, tone: "ok", percent: 30 }],
    [{}, { remaining: 0, tone: "empty", percent: 0 }],
  ])("%j", (allowance, want) => expect(creditGauge(allowance)).toMatchObject(want));

  it.each([
    [{ credits: 100, remaining: 50 }, ["standard-1"], true],
    [{ credits: 100, remaining: 50 }, ["model-pro"], false],
    [{ credits: 100, remaining: 50 }, ["web-search"], false],
    [{ credits: 100, remaining: 50 }, undefined, true],
    [{ credits: 100, remaining: 0 }, ["standard-1"], false],
  ])("premium out of reach for %j with %j → %s", (a, affordable, want) =>
    expect(premiumOutOfReach(creditGauge(a), affordable)).toBe(want),
  );

  it.each([
    ["2026-03-05T23:30:00-02:00", "2026-03-06"],
    ["2026-03-05T01:00:00Z", "2026-03-05"],
    ["never", null],
    [undefined, null],
  ])("UTC date of %s → %s", (stamp, want) => expect(utcDate(stamp)).toBe(want));
});

describe("hand-offs", () => {
  it.each([
    ["short", 10, "short"],
    ["exactly10!", 10, "exactly10!"],
    ["eleven char", 10, "eleven ch…"],
    ["", 5, ""],
    [undefined, 5, ""],
    ["你好世界啊呀", 5, "你好世界…"],
  ])("cut %j to %d → %j", (text, n, want) => expect(cut(text, n)).toBe(want));

  it("lists the 30 newest, newest first", () => {
    const list = Array.from({ length: 31 }, (_, i) => ({
      id: `h${i}`,
      createdAt: `2026-03-05T10:${String(i).padStart(2, "0")}:00Z`,
    }));
    // Stored order is not time order: start from a rotated list.
    const shown = latestHandoffs([...list.slice(12), ...list.slice(0, 12)]);
    expect(shown).toHaveLength(30);
    expect(shown[0].id).toBe("h30");
    expect(shown[29].id).toBe("h1");
    expect(latestHandoffs([{ id: "a" }, { id: "b", createdAt: "2026" }]).map((h) => h.id)).toEqual(["b", "a"]);
  });

  it.each([
    // status, hops, error → what the card shows
    [{ status: "failed", error: "Timed out", hops: 1 }, { error: "Timed out", hop: null, stoppable: false }],
    [{ status: "done", error: "Timed out", hops: 2 }, { error: "", hop: 2, stoppable: false }],
    [{ status: "queued", fromBotId: "a" }, { error: "", hop: null, stoppable: true }],
    [{ status: "running", fromBotId: "a", hops: 3 }, { hop: 3, stoppable: true }],
    [{ status: "running" }, { stoppable: false }],
    [{ status: "refused", error: "x".repeat(130) }, { error: `${"x".repeat(119)}…` }],
  ])("hand-off card of %j", (h, want) => expect(handoffView(h)).toMatchObject(want));

  it("cuts a hand-off's message and result to 160 and 200 characters", () => {
    const v = handoffView({ status: "done", message: "m".repeat(161), result: "r".repeat(200) });
    expect(Array.from(v.message)).toHaveLength(160);
    expect(v.message.endsWith("…")).toBe(true);
    expect(v.result).toBe("r".repeat(200));
  });

  it("shows a zone with blanks and its offset", () => {
    expect(zoneChoice("America/Los_Angeles", "GMT-8")).toBe("America/Los Angeles · GMT-8");
  });
});
