// Work beside the conversation, against the local service: a background task
// started from the composer shows in the strip above the timeline and finishes
// there; "Always allow" creates a rule the rules dialog lists and revokes, and
// the audit log shows both decisions.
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
  });
});
