import { describe, expect, it } from "vitest";
import type { StaffBot } from "../core/api/records";
import { serviceWebOrigin, WEB_ORIGIN } from "../core/api/config";
import { emptySessionData } from "../core/session/defaults";
import { browserLoginUrl } from "../core/session/loginAddress";
import { latestActivity } from "./activity";
import { serviceLinks } from "./links";
import { pollPlan } from "./polling";
import { lastActiveText } from "./roster";
import { rowItems, selectionAfterDelete } from "./rowMenu";
import { matchSideChats, sideChatsOf } from "./sideChats";
import { statusLines } from "./statusLines";
import { shellTexts } from "./text";

const bot = (id: string, extra: Partial<StaffBot> = {}): StaffBot => ({ id, name: id, ...extra });

describe("row menu items", () => {
  it.each([
    ["owner, plain bot", bot("a"), true, true, ["pin", "unread", "duplicate", "copy", "edit", "hide", "delete"]],
    ["owner, no editor registered", bot("a"), true, false, ["pin", "unread", "duplicate", "copy", "hide", "delete"]],
    ["owner, the coordinator by id", bot("chief-of-staff"), true, true, ["pin", "unread", "duplicate", "copy", "edit", "hide"]],
    ["owner, the coordinator by kind", bot("lead", { kind: "coordinator" }), true, true, ["pin", "unread", "duplicate", "copy", "edit", "hide"]],
    ["guest", bot("a"), false, true, ["pin", "unread", "copy", "hide"]],
  ])("%s", (_name, b, owner, canEdit, want) => {
    expect(rowItems(b, { owner, canEdit })).toEqual(want);
  });

  it.each([
    ["another entry keeps the selection", "b", "a", "a"],
    ["the selected entry moves to the first remaining", "a", "a", "b"],
    ["the last entry leaves nothing selected", "only", "only", ""],
  ])("after delete: %s", (_name, removed, selected, want) => {
    const roster = removed === "only" ? [{ id: "only" }] : [{ id: "a" }, { id: "b" }, { id: "c" }];
    expect(selectionAfterDelete(roster, removed, selected)).toBe(want);
  });
});

describe("status menu", () => {
  const t = shellTexts("en");
  const base = {
    data: { ...emptySessionData(), modelConnected: true, defaultModel: "morvex" },
    signedIn: false,
    apiBase: "https://svc.example/api",
    usageUrl: "https://svc.example/account?tab=usage",
    lang: "en" as const,
  };
  const mode = (lines: ReturnType<typeof statusLines>) => lines.find((l) => l.key === "mode")?.value;

  it.each([
    ["agent", "Will do it"],
    ["plan", "Plan first"],
    ["chat", "Just talk"],
  ] as const)("the coordinator's work mode %s reads %s", (m, label) => {
    expect(mode(statusLines(t, { ...base, selected: bot("chief-of-staff"), workMode: m }))).toBe(label);
  });

  it("another bot shows the mode itself; the coordinator's outbound line counts the desk", () => {
    expect(mode(statusLines(t, { ...base, selected: bot("a"), workMode: "plan" }))).toBe("plan");
    const withDesk = { ...base, data: { ...base.data, desk: { pendingCount: 2 } } };
    const out = statusLines(t, { ...withDesk, selected: bot("chief-of-staff"), workMode: "agent" });
    expect(out.find((l) => l.key === "outbound")?.value).toMatch(/^2 /);
  });
});

describe("refresh pace", () => {
  it.each([
    [{ sending: false, tasksActive: false }, { notificationsMs: 8000, conversationMs: 4000, workersMs: false }],
    [{ sending: true, tasksActive: false }, { notificationsMs: 3000, conversationMs: 1500, workersMs: false }],
    [{ sending: false, tasksActive: true }, { notificationsMs: 3000, conversationMs: 4000, workersMs: 3000 }],
  ])("%o", (state, want) => {
    expect(pollPlan(state)).toEqual(want);
  });
});

describe("side chats", () => {
  const threads = [
    { id: "main", title: "Main" },
    { id: "t-default", isDefault: true },
    { id: "t-old", title: "Old", archived: true },
    { id: "t-launch", title: "Launch plan", preview: "draft the memo" },
    { id: "t-hiring", title: "Hiring" },
  ];
  it("lists neither the main thread nor archived ones, and the search filters by title or preview", () => {
    const side = sideChatsOf(threads);
    expect(side.map((s) => s.id)).toEqual(["t-launch", "t-hiring"]);
    expect(matchSideChats(side, " MEMO ").map((s) => s.id)).toEqual(["t-launch"]);
    expect(matchSideChats(side, "hir").map((s) => s.id)).toEqual(["t-hiring"]);
    expect(matchSideChats(side, "").length).toBe(2);
  });
});

describe("service addresses in a browser", () => {
  const page = (origin: string) => {
    const u = new URL(origin);
    return { protocol: u.protocol, hostname: u.hostname, origin: u.origin };
  };
  it.each([
    ["a page the local service served", "http://127.0.0.1:41234", false, "http://127.0.0.1:41234"],
    ["the desktop program", "http://127.0.0.1:41234", true, WEB_ORIGIN],
    ["the app's own scheme", "morvex-bot-app://app", false, WEB_ORIGIN],
  ])("%s", (_name, origin, desktop, want) => {
    expect(serviceWebOrigin(page(origin), desktop)).toBe(want);
  });

  it("feedback, usage and account pages sit on the given origin", () => {
    const l = serviceLinks("http://127.0.0.1:41234/");
    expect(l.feedback).toBe("http://127.0.0.1:41234/bugs?product=bot&surface=bot-app");
    expect(l.usage).toBe("http://127.0.0.1:41234/account?tab=usage&next=%2Fbot%2F");
    expect(l.account).toBe("http://127.0.0.1:41234/account");
    expect(serviceLinks("https://svc.example", true).account).toBe("/account");
  });

  it("the sign-in gate keeps a service-given address and replaces the built-in default", () => {
    expect(browserLoginUrl("/signin?x=1", "http://127.0.0.1:5")).toBe("http://127.0.0.1:5/signin?x=1");
    expect(browserLoginUrl("javascript:alert(1)", "http://127.0.0.1:5")).not.toMatch(/^javascript/);
  });
});

describe("dock activity", () => {
  it("takes the two newest lines, Chinese text when there is one", () => {
    const list = [
      { text: "old", createdAt: 1 },
      { text: "newest", textZh: "最新", createdAt: 3 },
      { title: "middle", createdAt: 2 },
    ];
    expect(latestActivity(list, "en")).toEqual(["newest", "middle"]);
    expect(latestActivity(list, "zh")).toEqual(["最新", "middle"]);
  });
});

describe("last-active text", () => {
  it.each([
    ["now", "en", "now"],
    ["now", "zh", "刚刚"],
    ["5m", "zh", "5 分钟"],
    ["3h", "en", "3h"],
    ["12d", "zh", "12 天"],
    ["yesterday", "zh", "yesterday"],
    [undefined, "en", ""],
  ] as const)("%s in %s reads %s", (raw, lang, want) => {
    expect(lastActiveText(raw, lang)).toBe(want);
  });
});
