import { describe, expect, it } from "vitest";
import type { StaffBot } from "../core/api/records";
import { clampHighlight, filterItems, stepHighlight } from "./palette";
import {
  buildRoster,
  countLabel,
  displayOrder,
  effectiveSelection,
  roleBadge,
} from "./roster";
import { stopSummary } from "./stopSummary";
import { shellTexts } from "./text";
import { compareVersions, offeredUpdate, platformKey, validVersion } from "./version";

const bot = (id: string, extra: Partial<StaffBot> = {}): StaffBot => ({
  id,
  name: id,
  ...extra,
});

describe("sidebar display order", () => {
  it("puts visible before hidden, pinned before unpinned, the coordinator first, bots before rooms", () => {
    const roster = buildRoster(
      [
        bot("a"),
        bot("room-1"),
        bot("b", { pinned: true, hidden: true }),
        bot("chief-of-staff"),
        bot("c", { pinned: true }),
        bot("d", { hidden: true }),
      ],
      [bot("grp-2", { pinned: true })],
    );
    expect(roster.map((b) => b.id)).toEqual([
      "a",
      "b",
      "chief-of-staff",
      "c",
      "d",
      "room-1",
      "grp-2",
    ]);
    expect(displayOrder(roster).map((b) => b.id)).toEqual([
      "c",
      "grp-2",
      "chief-of-staff",
      "a",
      "room-1",
      "b",
      "d",
    ]);
  });

  it("treats the coordinator kind like the chief-of-staff id and keeps roster order otherwise", () => {
    const order = displayOrder([
      bot("x"),
      bot("y"),
      bot("lead", { kind: "coordinator" }),
      bot("z"),
    ]);
    expect(order.map((b) => b.id)).toEqual(["lead", "x", "y", "z"]);
  });

  it("falls back to the first entry when the selection is empty or gone", () => {
    const r = [bot("a"), bot("b")];
    expect(effectiveSelection(r, "b")).toBe("b");
    expect(effectiveSelection(r, "gone")).toBe("a");
    expect(effectiveSelection([], "")).toBe("");
  });
});

describe("role badge and counts", () => {
  it.each([
    [bot("x", { badge: "Ops" }), "en", "Ops"],
    [bot("chief-of-staff"), "en", "Coordinator"],
    [bot("x", { role: "Sales · outreach" }), "en", "Sales"],
    [bot("x", { role: "Research | web" }), "en", "Research"],
    [bot("x", { roleZh: "销售，外联" }), "zh", "销售"],
    [bot("chief-of-staff"), "zh", "协调"],
    [bot("chief-of-staff"), "ja", "調整"],
    [bot("chief-of-staff"), "ko", "조율"],
    [bot("x", { badge: "Ops", badgeJa: "運用" }), "ja", "運用"],
  ] as const)("%o in %s → %s", (b, lang, want) => {
    expect(roleBadge(b, lang)).toBe(want);
  });

  it.each([
    [undefined, ""],
    [0, ""],
    [7, "7"],
    [99, "99"],
    [100, "99+"],
    [120, "99+"],
  ])("count %s → %j", (n, want) => {
    expect(countLabel(n)).toBe(want);
  });
});

describe("stop all notice", () => {
  const en = shellTexts("en");
  const zh = shellTexts("zh");
  it.each([
    [{}, "Nothing was running."],
    [{ agentTurns: 0, workers: 0 }, "Nothing was running."],
    [{ agentTurns: 1 }, "Stopped 1 reply."],
    [
      { agentTurns: 1, chatStreams: 2, workers: 1, codingJobs: 3 },
      "Stopped 3 replies, 1 background task, 3 coding tasks.",
    ],
    [
      { roomTurns: 2, handoffs: 1, routineRuns: 2 },
      "Stopped 2 room turns, 1 hand-off, 2 schedule runs.",
    ],
  ])("%o → %s", (counts, want) => {
    expect(stopSummary(counts, en)).toBe(want);
  });

  it("speaks Chinese", () => {
    expect(stopSummary({}, zh)).toBe("没有正在进行的工作。");
    expect(stopSummary({ agentTurns: 2, workers: 1 }, zh)).toBe(
      "已停止：2 个回复、1 个后台任务。",
    );
  });
});

describe("update versions", () => {
  it.each([
    ["0.11.24", "0.11.23", 1],
    ["0.11.23", "0.11.3", 1],
    ["0.11.3", "0.11.23", -1],
    ["v0.11.23", "0.11.23", 0],
    ["0.12", "0.11.99", 1],
    ["1.0", "1.0.0", 0],
    ["1.x.1", "1.0.1", 0],
  ])("%s vs %s", (a, b, want) => {
    expect(compareVersions(a, b)).toBe(want);
  });

  it("accepts only dotted digits as a running version", () => {
    expect(validVersion("v1.2.3")).toBe("1.2.3");
    expect(validVersion("1.2-beta")).toBeNull();
    expect(validVersion("")).toBeNull();
    expect(validVersion(12)).toBeNull();
  });

  it.each([
    ["Windows", "Mozilla/5.0 (Windows NT 10.0; Win64; x64)", { version: "0.12.1", url: "https://svc.example/bot/desktop/setup.exe" }],
    ["macOS", "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", { version: "0.12.0", url: "https://cdn.example/x.dmg" }],
    ["Linux x86-64", "Mozilla/5.0 (X11; Linux x86_64)", { version: "0.12.0", url: "https://svc.example/bot/desktop/morvex-bot.tar.gz" }],
    ["Linux on ARM (no entry)", "Mozilla/5.0 (X11; Linux aarch64)", null],
  ])("on %s offers that platform's entry, relative addresses completed", (_name, ua, want) => {
    const manifest = {
      product: "morvex-bot",
      version: "0.12.0",
      platforms: {
        "win32-x64-nsis": { url: "/bot/desktop/setup.exe", version: "0.12.1" },
        "darwin-aarch64": { url: "https://cdn.example/x.dmg" },
        "linux-x86_64": { url: "/bot/desktop/morvex-bot.tar.gz" },
      },
    };
    expect(offeredUpdate(manifest, ua, "https://svc.example")).toEqual(want);
  });

  it("offers nothing on Linux when the manifest has no Linux entry, never the Mac download", () => {
    const macOnly = { version: "1.0", platforms: { "darwin-aarch64": { url: "https://cdn.example/x.dmg" } } };
    expect(offeredUpdate(macOnly, "Mozilla/5.0 (X11; Linux x86_64)", "https://svc.example")).toBeNull();
    expect(platformKey("Mozilla/5.0 (X11; Linux aarch64)")).toBe("linux-aarch64");
  });
});

describe("palette", () => {
  const items = [
    { id: "act-stop-all", title: "Stop all", subtitle: "Stop what’s running" },
    { id: "act-howto", title: "How to", subtitle: "Four quick steps" },
    { id: "bot-stopwatch", title: "Timer", subtitle: "Keeps time" },
    { id: "ops", title: "Ops", subtitle: "Nonstop support" },
  ];

  it("keeps items whose title, subtitle or id contain the trimmed, lower-cased query", () => {
    expect(filterItems(items, "  STOP ").map((i) => i.id)).toEqual([
      "act-stop-all",
      "bot-stopwatch",
      "ops",
    ]);
    expect(filterItems(items, "").length).toBe(4);
    expect(filterItems(items, "zzz")).toEqual([]);
  });

  it.each([
    [null, 1, 3, 0],
    [null, -1, 3, 2],
    [0, -1, 3, 2],
    [2, 1, 3, 0],
    [1, 1, 3, 2],
    [0, 1, 0, null],
  ])("from %s by %s among %s → %s", (cur, step, count, want) => {
    expect(stepHighlight(cur, step, count)).toBe(want);
  });
});

describe("palette highlight when the list is refreshed", () => {
  it.each([
    [5, 9, 5],
    [8, 9, 8],
    [8, 4, 3],
    [null, 4, 0],
    [2, 0, null],
  ] as const)("kept at %s among %s → %s", (cur, count, want) => {
    expect(clampHighlight(cur, count)).toBe(want);
  });
});
