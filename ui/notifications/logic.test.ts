import { describe, expect, it } from "vitest";
import { alertText, badgeText, concernsOpen, freshOnes, relativeTime, targetOf } from "./logic";

const n = (id: string, extra: Record<string, unknown> = {}) => ({ id, kind: "worker", title: id, ...extra });

describe("notification rules", () => {
  it("raises nothing on the first poll, then only unread ones not seen before, oldest first", () => {
    const seen = new Set<string>();
    expect(freshOnes([n("b"), n("a")], seen, true)).toEqual([]);
    const next = freshOnes([n("d"), n("c"), n("x", { readAt: "2026-01-01T00:00:00Z" }), n("b"), n("a")], seen, false);
    expect(next.map((x) => x.id)).toEqual(["c", "d"]);
    expect(freshOnes([n("d"), n("c")], seen, false)).toEqual([]);
  });

  it("knows what concerns the open conversation", () => {
    const cases: [Record<string, unknown>, string, string, boolean][] = [
      [{ botId: "b1" }, "b1", "main", true],
      [{ botId: "b1", threadId: "side" }, "b1", "main", false],
      [{ botId: "b1", threadId: "side" }, "b1", "side", true],
      [{ botId: "b2" }, "b1", "main", false],
      [{ roomId: "r1", botId: "b1" }, "r1", "main", true],
      [{ roomId: "r1", botId: "b1" }, "b1", "main", false],
    ];
    for (const [extra, sel, thread, want] of cases) expect(concernsOpen(n("x", extra), sel, thread)).toBe(want);
  });

  it("cuts the alert body to 180 characters and prefers the Chinese title in Chinese", () => {
    const long = "字".repeat(300);
    const a = alertText(n("x", { title: "Done", titleZh: "完成", body: long }), "zh");
    expect(a.title).toBe("完成");
    expect(Array.from(a.body)).toHaveLength(180);
    expect(alertText(n("x", { title: "Done" }), "zh").title).toBe("Done");
  });

  it("words times and the badge", () => {
    const now = Date.parse("2026-12-14T12:00:00Z");
    const ago = (s: number) => new Date(now - s * 1000).toISOString();
    const cases: [number, string, string][] = [
      [59, "en", "just now"],
      [60, "en", "1m ago"],
      [3599, "en", "59m ago"],
      [3600, "en", "1h ago"],
      [86400 * 2, "en", "2d ago"],
      [-30, "en", "just now"],
      [120, "zh", "2 分钟前"],
      [7200, "zh", "2 小时前"],
    ];
    for (const [s, lang, want] of cases) expect(relativeTime(ago(s), now, lang)).toBe(want);
    expect([0, 1, 99, 100].map(badgeText)).toEqual(["", "1", "99", "99+"]);
  });

  it("opens approvals in their panel and side chats in their thread", () => {
    expect(targetOf(n("x", { kind: "approval", botId: "b1", threadId: "t2" }))).toEqual({
      panel: "ApprovalsPanel",
      select: "b1",
      thread: "t2",
    });
    expect(targetOf(n("x", { roomId: "r1", botId: "b1" }))).toEqual({ select: "r1" });
  });
});
