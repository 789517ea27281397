// Work beside the conversation, against the local service: a background task
// started from the composer shows in the strip above the timeline and finishes
// there; "Always allow" creates a rule the rules dialog lists and revokes, and
// the audit log shows both decisions; a run opens to its steps and is replayed;
// the conversation's tasks are completed, pinned and removed; the day's journal.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launchBrowser, openWorkspace, startService, type Service } from "./shellHarness";

const SHOTS = process.env.MORVEX_SHOTS ?? "";

let browser: Browser;
let service: Service;
let token: string;
let page: Page;
let botId: string;

async function palette(entry: string) {
  await page.keyboard.press("Control+K");
  await page.getByRole("combobox", { name: "Command palette" }).fill(entry);
  await page.keyboard.press("Enter");
}

beforeAll(async () => {
  browser = await launchBrowser();
  service = await startService();
  token = await service.ownerToken();
  botId = (await service.api(token, "GET", "/v1/bots")).bots[0].id;
  ({ page } = await openWorkspace(browser, service, { token }));
});

afterAll(async () => {
  await browser?.close();
  await service?.stop();
});

describe("background tasks strip", () => {
  it("shows a task started from the composer and its milestones until it is done", async () => {
    const box = page.locator(".cb-composer-input");
    await box.fill("/bg Compile the weekly numbers");
    await box.press("Enter");
    const strip = page.getByRole("region", { name: "Background tasks" });
    const row = strip.locator(".ov-card", { hasText: "Compile the weekly numbers" });
    await row.waitFor({ timeout: 20_000 });
    // The demo worker walks three steps and finishes.
    await expect.poll(() => row.getAttribute("data-status"), { timeout: 30_000 }).toBe("done");
    await expect.poll(() => strip.locator(".ov-title").first().textContent()).toBe("Background tasks");
    await row.getByRole("button").first().click();
    expect(await row.textContent()).toContain("Started");
    expect(await row.getByRole("textbox", { name: "Add a note (Enter)" }).count()).toBe(0);
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/workers-strip.png` });
  });
});

describe("always-allow rules and the audit log", () => {
  it("lists the rule Always allow created, revokes it, and audits both", async () => {
    const data = JSON.stringify({ id: "ap-rule", botId, status: "pending", kind: "slack_post", title: "Post the standup summary" });
    await service.sql(
      // The service may be writing as the suite starts: wait for its lock.
    `PRAGMA busy_timeout = 5000; INSERT INTO approvals (id, bot_id, status, data, created_at) VALUES ('ap-rule','${botId}','pending','${data}',${Date.now()});`,
    );
    await palette("Confirm");
    const confirm = page.getByRole("dialog", { name: "Confirm" });
    const card = confirm.getByRole("listitem", { name: "Post the standup summary" });
    await card.getByRole("button", { name: "Always allow" }).click();
    await card.waitFor({ state: "detached" });
    await page.keyboard.press("Escape");

    await palette("Always-allow rules");
    const rules = page.getByRole("dialog", { name: "Always-allow rules" });
    const rule = rules.getByRole("listitem").filter({ hasText: "Post the standup summary" });
    await rule.waitFor();
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/rules.png` });
    await rule.getByRole("button", { name: "Revoke" }).click();
    await rule.waitFor({ state: "detached" });
    await rules.getByText("No standing grants yet.", { exact: false }).waitFor();
    await rules.getByRole("button", { name: "Close" }).first().click();

    await palette("Audit");
    const audit = page.getByRole("dialog", { name: "Audit log" });
    await audit.getByText("Every approval, send and block, written server-side.").waitFor();
    const entries = audit.getByRole("list", { name: "Audit log" });
    await entries.getByText("Always allowed").first().waitFor();
    await entries.getByText("Rule revoked").first().waitFor();
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/audit.png` });
    // The event filter narrows what was loaded, without asking again.
    const asked: string[] = [];
    page.on("request", (r) => {
      if (r.url().includes("/v1/audit")) asked.push(r.url());
    });
    await audit.getByRole("combobox", { name: "Event" }).selectOption({ label: "Rule revoked" });
    expect(await entries.locator(".ov-badge").allTextContents()).toEqual(
      expect.arrayContaining(["Rule revoked"]),
    );
    expect(new Set(await entries.locator(".ov-badge").allTextContents())).toEqual(new Set(["Rule revoked"]));
    expect(asked).toEqual([]);
    await page.keyboard.press("Escape");
    await audit.waitFor({ state: "detached" });
  });
});

describe("run history", () => {
  it("opens a run to its steps and replays its request into a new run", async () => {
    const request = "Gather the quarter's invoices";
    const turn = await service.api(token, "POST", `/v1/bots/${botId}/chat`, { text: request, mode: "agent", stream: false });
    const runId: string = turn.message.id;

    await palette("Runs");
    const dialog = page.getByRole("dialog", { name: "Run history" });
    const row = dialog.locator(`li[data-run-id="${runId}"]`);
    await row.waitFor();
    // Before its steps are read, the row counts them from the list.
    expect(await row.locator(".ov-meta").first().textContent()).toMatch(/^\d+ steps · /);
    await row.getByRole("button").first().click();
    await row.locator("ol.ov-steps li").first().waitFor();
    expect(await row.locator("dd").first().textContent()).toBe(request);
    expect(await row.locator("dd").nth(1).textContent()).toBe("agent");
    expect(await row.locator("dd").nth(2).textContent()).toBe(runId);
    // A plain run can be replayed but not resumed.
    expect(await row.getByRole("button", { name: "Resume this run" }).count()).toBe(0);
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/runs-expanded.png` });

    await row.getByRole("button", { name: "Replay this request" }).click();
    await dialog.getByRole("status").filter({ hasText: "Replay finished. The history is up to date." }).waitFor({ timeout: 30_000 });
    // The replay is listed first and, opened, names the run it replays.
    const newest = dialog.locator("li[data-run-id]").first();
    await expect.poll(() => newest.getAttribute("data-run-id"), { timeout: 10_000 }).not.toBe(runId);
    await newest.getByRole("button").first().click();
    await newest.getByText(`Replayed from ${runId}`).waitFor();
    expect(await newest.locator("dd").first().textContent()).toBe(request);
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/runs-replayed.png` });
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  });
});

describe("tasks of the conversation", () => {
  it("completes, hides, pins and removes tasks", async () => {
    const scope = { botId, threadId: "main" };
    await service.api(token, "POST", "/v1/tasks", { ...scope, title: "Draft the memo" });
    await service.api(token, "POST", "/v1/tasks", { ...scope, title: "Book the room", notes: "Tuesday" });

    await palette("Tasks");
    const dialog = page.getByRole("dialog", { name: "Tasks" });
    await dialog.getByText("2 open in this conversation.").waitFor();
    await dialog.getByRole("button", { name: "Complete Draft the memo" }).click();
    await dialog.getByText("1 open in this conversation.").waitFor();
    const memo = dialog.getByRole("listitem").filter({ hasText: "Draft the memo" });
    await expect.poll(() => memo.getAttribute("data-status")).toBe("done");
    await dialog.getByRole("button", { name: "Reopen Draft the memo" }).waitFor();

    // Done tasks hide while "Show done" is unticked.
    await dialog.getByRole("checkbox", { name: "Show done" }).uncheck();
    await memo.waitFor({ state: "detached" });
    await dialog.getByRole("checkbox", { name: "Show done" }).check();
    await memo.waitFor();

    // Pinned tasks come first, marked with a pin.
    await dialog.getByRole("button", { name: "Pin Book the room" }).click();
    const first = dialog.getByRole("listitem").first();
    await expect.poll(() => first.locator(".ov-title").textContent()).toBe("📌 Book the room");
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/tasks.png` });

    for (const title of ["Draft the memo", "Book the room"]) {
      await dialog.getByRole("button", { name: `Remove ${title}` }).click();
      await dialog.getByRole("listitem").filter({ hasText: title }).waitFor({ state: "detached" });
    }
    await dialog.getByText("No tasks").waitFor();
    await dialog.getByText("0 open in this conversation.").waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  });
});

describe("work journal", () => {
  it("shows the day's outcomes, filters them and opens the bot's chat", async () => {
    await service.api(token, "POST", `/v1/bots/${botId}/chat`, { text: "Tidy the shared folder", mode: "agent", stream: false });
    const botName: string = (await service.api(token, "GET", `/v1/bots/${botId}`)).bot.name;

    await palette("Work journal");
    const dialog = page.getByRole("dialog", { name: "Work journal" });
    // The palette opens the journal itself or the account dialog's journal tab.
    const viaAccount = page.getByRole("button", { name: "Open the work journal" });
    await dialog.or(viaAccount).first().waitFor();
    if (await viaAccount.isVisible()) await viaAccount.click();
    const entries = dialog.getByRole("list", { name: "Work journal" });
    await entries.getByRole("listitem").first().waitFor();
    expect(await dialog.locator(".ov-sub").textContent()).toMatch(/^\d+ tasks · [1-9]\d* completed$/);
    const entry = entries.getByRole("listitem").filter({ hasText: botName }).last();
    expect(await entry.textContent()).toMatch(/\d+ steps · \d+ succeeded · \d+ failed/);
    // The entry tells what the reply said.
    expect(await entry.locator(".ov-detail").textContent()).toContain("Tidy the shared folder");
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/journal.png` });

    await dialog.getByRole("combobox", { name: "Outcome" }).selectOption({ label: "Stopped" });
    await dialog.getByText("No task records match this day and filter.").waitFor();
    await dialog.getByRole("combobox", { name: "Outcome" }).selectOption({ label: "Completed" });
    await entry.getByRole("button", { name: "Open chat" }).click();
    await dialog.waitFor({ state: "detached" });
  });
});
