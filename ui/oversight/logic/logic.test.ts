import { describe, expect, it } from "vitest";
import type { Routine } from "../../core/api/generated/contract";
import { oversightTexts } from "../../i18n/oversight";
import { deciderText, isHighRisk, isSend, rejection } from "./approvals";
import { auditBadge, AUDIT_EVENTS, runBadge } from "./labels";
import { initialForm, routineBody, canSubmit, type RoutineForm } from "./routineForm";
import { expiryText, lastRunText, taskAge, workerAge } from "./time";
import { orderTasks, shownJobs, sortSteps, stepSummary, canReplay, canResume } from "./work";

const en = oversightTexts("en");
const zh = oversightTexts("zh");
const NOW = Date.parse("2026-03-10T12:00:00Z");
const ago = (s: number) => new Date(NOW - s * 1000).toISOString();

describe("routine editor form", () => {
  const form = (r: Partial<Routine> | null, lang: "en" | "zh" = "en") =>
    initialForm(r ? ({ id: "r1", ...r } as Routine) : null, lang, "Asia/Tokyo", "Europe/Paris");

  it.each<[string, Partial<Routine> | null, Partial<RoutineForm>]>([
    ["new routine", null, { title: "", trigger: "cron", cron: "0 9 * * *", timezone: "Asia/Tokyo", format: "generic", channel: "*", match: "mention", repo: "owner/repo", worker: false }],
    ["room trigger opens as clock", { trigger: { type: "group" } }, { trigger: "cron", cron: "0 9 * * *" }],
    ["cron from trigger schedule", { trigger: { type: "cron", schedule: "@hourly" } }, { cron: "@hourly" }],
    ["routine cron wins", { cron: "5 4 * * *", trigger: { type: "cron", schedule: "@hourly" } }, { cron: "5 4 * * *" }],
    ["own zone wins", { timezone: "America/Chicago" }, { timezone: "America/Chicago" }],
    ["worker", { runAs: "worker" }, { worker: true }],
    ["webhook format", { trigger: { type: "webhook", format: "slack" } }, { trigger: "webhook", format: "slack" }],
    ["slack keyword", { trigger: { type: "slack", channel: "#ops", match: { kind: "keyword", keyword: "deploy" } } }, { channel: "#ops", match: "keyword", keyword: "deploy" }],
    ["github repo", { trigger: { type: "github", repo: "a/b" } }, { trigger: "github", repo: "a/b" }],
  ])("%s", (_name, routine, want) => {
    expect(form(routine)).toMatchObject(want);
  });

  it("zone falls back to the page's own, then UTC", () => {
    expect(initialForm(null, "en", "", "Europe/Paris").timezone).toBe("Europe/Paris");
    expect(initialForm(null, "en", null, "").timezone).toBe("UTC");
  });

  it("Chinese title in Chinese when present", () => {
    expect(form({ title: "Brief", titleZh: "简报" }, "zh").title).toBe("简报");
    expect(form({ title: "Brief" }, "zh").title).toBe("Brief");
    expect(form({ title: "Brief", titleZh: "简报" }, "en").title).toBe("Brief");
  });

  const base = form(null);
  it.each<[string, Partial<RoutineForm>, Record<string, unknown>]>([
    [
      "cron: trimmed, title doubles as prompt, always active",
      { title: "  Brief ", prompt: "  ", cron: " 0 8 * * * ", timezone: " UTC " },
      { title: "Brief", titleZh: "Brief", prompt: "Brief", cron: "0 8 * * *", timezone: "UTC", status: "active", runAs: "agent", trigger: { type: "cron", schedule: "0 8 * * *" } },
    ],
    ["webhook sends no clock fields", { title: "T", trigger: "webhook", format: "github", worker: true }, { runAs: "worker", trigger: { type: "webhook", format: "github" } }],
    ["slack empty channel is any", { title: "T", trigger: "slack", channel: " ", match: "message" }, { trigger: { type: "slack", channel: "*", match: { kind: "message" } } }],
    ["slack keyword", { title: "T", trigger: "slack", match: "keyword", keyword: " ship " }, { trigger: { type: "slack", channel: "*", match: { kind: "keyword", keyword: "ship" } } }],
    ["gmail", { title: "T", trigger: "gmail" }, { trigger: { type: "gmail", match: { kind: "any" } } }],
    ["github", { title: "T", trigger: "github", repo: "o/r" }, { trigger: { type: "github", repo: "o/r", events: ["pr-opened", "pr-merged", "ci-failed"] } }],
  ])("body: %s", (_name, change, want) => {
    const body = routineBody({ ...base, ...change });
    expect(body).toMatchObject(want);
    if (change.trigger && change.trigger !== "cron") expect(body).not.toHaveProperty("cron");
  });

  it("switching trigger and back keeps the typed expression", () => {
    const typed = { ...base, title: "T", cron: "*/5 * * * *" };
    const back = { ...typed, trigger: "webhook" as const };
    expect(routineBody({ ...back, trigger: "cron" }).cron).toBe("*/5 * * * *");
  });

  it("can submit only with a title", () => {
    expect(canSubmit({ ...base, title: "  " })).toBe(false);
    expect(canSubmit({ ...base, title: "x" })).toBe(true);
  });
});

describe("labels and tones", () => {
  it.each([
    ["approval_created", "Asked", "发起确认", "neutral"],
    ["approval_approved", "Approved", "已批准", "ok"],
    ["approval_always_allowed", "Always allowed", "始终允许", "ok"],
    ["approval_always_revoked", "Rule revoked", "撤销规则", "warn"],
    ["approval_denied", "Denied", "已拒绝", "warn"],
    ["approval_expired", "Expired", "已过期", "warn"],
    ["action_blocked", "Blocked", "已拦截", "warn"],
    ["draft_edited", "Draft edited", "草稿已改", "neutral"],
    ["sent", "Sent", "已发出", "ok"],
    ["send_failed", "Send failed", "发送失败", "bad"],
    ["secret_requested", "Key requested", "请求密钥", "neutral"],
    ["secret_provided", "Key provided", "已提供密钥", "neutral"],
    ["secret_cancelled", "Key cancelled", "取消密钥", "neutral"],
    ["something_new", "something_new", "something_new", "neutral"],
  ])("audit %s", (event, label, labelZh, tone) => {
    expect(auditBadge(event, en)).toEqual({ label, tone });
    expect(auditBadge(event, zh).label).toBe(labelZh);
  });

  it("knows 13 audit events", () => expect(AUDIT_EVENTS).toHaveLength(13));

  it.each([
    ["running", "Running", "warn"],
    ["waiting_question", "Waiting for you", "warn"],
    ["waiting_approval", "Waiting for approval", "warn"],
    ["done", "Done", "ok"],
    ["failed", "Failed", "bad"],
    ["error", "Failed", "bad"],
    ["stopped", "Stopped", "idle"],
    ["paused", "Paused", "warn"],
    ["archived", "archived", "idle"],
  ])("run %s", (status, label, tone) => {
    expect(runBadge(status, en)).toEqual({ label, tone });
  });
});

describe("times", () => {
  it.each([
    [30, "just now"],
    [90, "2m ago"],
    [3599, "60m ago"],
    [3600, "1h ago"],
    [23 * 3600, "23h ago"],
  ])("last run %ss ago → %s", (s, want) => expect(lastRunText(ago(s), NOW, en)).toBe(want));

  it("last run over a day ago reads month-day", () => {
    expect(lastRunText(ago(36 * 3600), NOW, en)).toMatch(/^\d\d-\d\d$/);
  });

  it.each([
    [5, "5s"],
    [59.6, "1m"],
    [3599, "59m"],
    [7200, "2h"],
    [25 * 3600, "> 1d"],
  ])("worker age %ss → %s", (s, want) => expect(workerAge(ago(s), NOW, en)).toBe(want));

  it.each([
    [30, "0m ago"],
    [3700, "1h ago"],
    [50 * 3600, "2d ago"],
  ])("task age %ss → %s", (s, want) => expect(taskAge(ago(s), NOW, en)).toBe(want));

  it.each([
    [-1, "Expired"],
    [0, "Expired"],
    [59 * 60, "Expires in 59m"],
    [59.5 * 60, "Expires in 1h"],
    [90 * 60, "Expires in 2h"],
  ])("expiry in %ss → %s", (s, want) => expect(expiryText(ago(-s), NOW, en)).toBe(want));

  it("Chinese expiry", () => expect(expiryText(ago(-600), NOW, zh)).toBe("10 分钟后过期"));
});

describe("approvals", () => {
  it.each([
    [{ kind: "gmail_send", risk: "high" }, true, true],
    [{ kind: "delete" }, true, false],
    [{ kind: "gmail_send", risk: "standard" }, false, true],
    [{ kind: "slack_post" }, false, true],
    [{ kind: "computer_shell" }, false, false],
  ])("%o → high risk %s, send %s", (a, high, send) => {
    expect(isHighRisk(a)).toBe(high);
    expect(isSend(a)).toBe(send);
  });

  it.each([
    [{ decidedBy: "ann", onBehalfOf: "bob" }, "Decided by ann for bob"],
    [{ decidedBy: "ann", approverRole: "lead" }, "Decided by ann (lead)"],
    [{ decidedBy: "ann" }, "Decided by ann"],
    [{ assignedApproverIds: ["u1", "u2"] }, "Approvers: u1, u2"],
    [{}, ""],
  ])("decider %o", (a, want) => expect(deciderText(a)).toBe(want));

  it("an empty reason is left out", () => {
    expect(rejection("  ")).toEqual({ decision: "rejected", scope: "once" });
    expect(rejection(" no ")).toEqual({ decision: "rejected", scope: "once", reason: "no" });
  });
});

describe("runs, jobs and tasks", () => {
  it.each([
    [[{ status: "done" }], "1 step"],
    [[{ status: "done" }, { status: "running" }, { status: "pending" }, { status: "waiting_approval" }, { status: "error" }], "5 steps · 1 running · 2 pending · 1 failed"],
  ])("step summary %#", (steps, want) => expect(stepSummary(steps, en)).toBe(want));

  it("steps sort by time, untimed last, ties in order", () => {
    const s = sortSteps([
      { id: "x" },
      { id: "b", at: "2026-01-01T00:00:02Z" },
      { id: "a", at: "2026-01-01T00:00:01Z" },
      { id: "c", at: "2026-01-01T00:00:02Z" },
      { id: "y", at: "nonsense" },
    ]);
    expect(s.map((x) => x.id)).toEqual(["a", "b", "c", "x", "y"]);
  });

  it.each([
    [{ status: "waiting_question", userText: "hi" }, true, true],
    [{ status: "paused", userText: " " }, true, false],
    [{ status: "waiting_approval", userText: "hi" }, false, true],
    [{ status: "running", userText: "hi" }, false, false],
  ])("run %o: resume %s, replay %s", (run, resume, replay) => {
    expect(canResume(run.status)).toBe(resume);
    expect(canReplay(run)).toBe(replay);
  });

  it("coding jobs: active ones always, finished ones for 6 hours, 3 at most", () => {
    const jobs = [
      { id: "1", botId: "b", status: "pr_opened", updatedAt: ago(7 * 3600) },
      { id: "2", botId: "b", status: "queued", updatedAt: ago(30 * 3600) },
      { id: "3", botId: "other", status: "queued" },
      { id: "4", botId: "b", status: "failed", updatedAt: ago(3600) },
      { id: "5", botId: "b", status: "working" },
      { id: "6", botId: "b", status: "cloning" },
    ];
    expect(shownJobs(jobs, "b", NOW).map((j) => j.id)).toEqual(["2", "4", "5"]);
  });

  it("tasks: pinned, then open, then newest; done hidden on request", () => {
    const list = [
      { id: "a", status: "done" as const, updatedAt: "3" },
      { id: "b", status: "open" as const, updatedAt: "1" },
      { id: "c", status: "open" as const, updatedAt: "2" },
      { id: "d", status: "done" as const, pinned: true, updatedAt: "0" },
      { id: "e", status: "dismissed" as const, updatedAt: "9" },
    ];
    expect(orderTasks(list, true).map((x) => x.id)).toEqual(["d", "c", "b", "e", "a"]);
    expect(orderTasks(list, false).map((x) => x.id)).toEqual(["c", "b"]);
  });
});
