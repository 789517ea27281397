// The account, usage and team panels as a user meets them against the local service:
// a new time zone is saved and the clock and the routine times follow it; turns just
// made show in the usage chart and table; the Team panel sets the primary bot and
// lists a hand-off.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launchBrowser, openWorkspace, startService, type Service } from "./shellHarness";

const SHOTS = process.env.MORVEX_SHOTS ?? "";

let browser: Browser;
let service: Service;
let token: string;
let page: Page;
let bots: { id: string; name: string }[];

const dialog = (name: string) => page.getByRole("dialog", { name });
const routineRow = () => page.getByRole("region", { name: "Schedule" }).locator("li.ov-routine", { hasText: "Inbox sweep" });

/** "Mar 5, 14:07" in a zone, as the panels write a moment. */
const stamp = (at: number, zone: string, dateToo = true) =>
  new Intl.DateTimeFormat("en", {
    timeZone: zone,
    hour: "2-digit",
    minute: "2-digit",
    hourCycle: "h23",
    ...(dateToo ? { month: "short", day: "numeric" } : {}),
  }).format(at);

async function sendAndWait(text: string): Promise<void> {
  const box = page.locator(".cb-composer-input");
  await box.fill(text);
  await box.press("Enter");
  await page.waitForFunction(() => !document.querySelector(".cb-composer .cb-stop"), undefined, { timeout: 30_000 });
}

async function openAccount(tab: string) {
  await page.locator(".cb-account-btn").click();
  const panel = dialog("Account");
  await panel.getByRole("tab", { name: tab }).click();
  return panel;
}

beforeAll(async () => {
  browser = await launchBrowser();
  service = await startService();
  token = await service.ownerToken();
  bots = (await service.api(token, "GET", "/v1/bots")).bots;
  await service.api(token, "PATCH", "/v1/me", { timezone: "UTC" });
  await service.api(token, "POST", "/v1/routines", {
    botId: bots[0].id,
    title: "Inbox sweep",
    prompt: "Sweep the inbox",
    // Once a year, so it never runs (and adds a turn) while the suite does.
    cron: "0 3 1 1 *",
    timezone: "UTC",
    trigger: { type: "cron", schedule: "0 3 1 1 *" },
  });
  ({ page } = await openWorkspace(browser, service, { token }));
});

afterAll(async () => {
  await browser?.close();
  await service?.stop();
});

describe("account panel", () => {
  it("saves a new time zone, and the clock and the routine times follow it", async () => {
    const routines = (await service.api(token, "GET", `/v1/routines?botId=${bots[0].id}`)).routines;
    const next = Date.parse(routines[0].nextRunAt);
    await routineRow().getByText(`Next ${stamp(next, "UTC")}`).waitFor({ timeout: 20_000 });

    const panel = await openAccount("Preferences");
    const clock = panel.getByTestId("account-clock");
    await clock.getByText("(UTC)").waitFor();
    const zone = panel.getByLabel("Timezone");
    expect(await zone.locator("option").first().textContent()).toMatch(/^Follow this device \(.+\)$/);
    expect(await zone.locator("option", { hasText: "America/Los Angeles · GMT-" }).count()).toBe(1);

    await zone.selectOption("Asia/Tokyo");
    await panel.getByText("Timezone saved").waitFor();
    await clock.getByText("(Asia/Tokyo)").waitFor();
    const shown = (await clock.textContent()) ?? "";
    const now = Date.now();
    // The clock reads the moment in Tokyo (this minute or the one just before).
    expect([stamp(now, "Asia/Tokyo"), stamp(now - 60_000, "Asia/Tokyo")].some((s) => shown.includes(`It's ${s} (Asia/Tokyo)`))).toBe(true);
    expect((await service.api(token, "GET", "/v1/me")).user.timezone).toBe("Asia/Tokyo");
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/account-preferences.png` });

    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "detached" });
    await routineRow().getByText(`Next ${stamp(next, "Asia/Tokyo")}`).waitFor();
  });

  it("keeps a blank display name from being saved and saves a real one", async () => {
    const panel = await openAccount("Profile");
    const name = panel.getByRole("textbox", { name: "Display name" });
    const save = panel.getByRole("button", { name: "Save" });
    await name.fill("   ");
    expect(await save.isDisabled()).toBe(true);
    await name.fill("  Ada Lovelace ");
    await save.click();
    await panel.getByText("Profile saved").waitFor();
    expect((await service.api(token, "GET", "/v1/me")).user.displayName).toBe("Ada Lovelace");
    await panel.locator(".ac-avatar", { hasText: "AL" }).waitFor();
    await page.locator(".cb-account-btn", { hasText: "Ada Lovelace" }).waitFor();
    expect(await name.inputValue()).toBe("Ada Lovelace");

    // The service refuses an over-long address: its words show, and what was typed stays.
    const email = panel.getByRole("textbox", { name: "Email" });
    const long = `${"a".repeat(240)}@example.com`;
    await email.fill(long);
    await save.click();
    await panel.getByRole("alert").filter({ hasText: "email" }).waitFor();
    expect(await email.inputValue()).toBe(long);
    expect(await panel.getByText("Profile saved").count()).toBe(0);
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/account-profile.png` });
    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "detached" });
  });

  it("shows the notification settings, the signed-in devices and opens the journal from their tabs", async () => {
    const panel = await openAccount("Notifications");
    await panel.getByText("Alert me").waitFor();
    await panel.getByRole("checkbox", { name: /Background tasks/ }).waitFor();
    await panel.getByRole("tab", { name: "Computers" }).click();
    await panel.getByRole("region", { name: "Signed-in devices" }).getByText("this device").waitFor();
    await panel.getByRole("tab", { name: "Journal" }).click();
    await panel.getByRole("button", { name: "Open the work journal" }).click();
    const journal = dialog("Work journal");
    await journal.waitFor();
    await page.keyboard.press("Escape");
    await journal.waitFor({ state: "detached" });
    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "detached" });
  });
});

describe("usage", () => {
  it("shows the turns just made in the chart and the model table", async () => {
    await sendAndWait("hello there");
    await sendAndWait("and once more");
    const panel = await openAccount("Usage");
    const today = new Date().toISOString().slice(0, 10);
    const bar = panel.locator(`rect.ac-chart__bar[data-day="${today}"]`);
    await bar.and(page.locator('[data-calls="2"]')).waitFor();
    expect(await bar.locator("title").textContent()).toBe(`${today}: 2 calls, ~0 tokens`);
    expect(await panel.locator("rect.ac-chart__bar").count()).toBe(14);
    await panel.getByText("Calls per day (UTC, peak 2)").waitFor();
    const row = panel.getByRole("row", { name: /demo/ });
    expect((await row.getByRole("cell").allTextContents()).map((s) => s.trim())).toEqual(["demo", "2", "0", "0", "—"]);
    await panel.getByText("Direct upstream (not drawn from a membership quota).").waitFor();

    await panel.getByRole("radio", { name: "7 days" }).click();
    await page.waitForFunction(() => document.querySelectorAll("rect.ac-chart__bar").length === 7);
    expect(await bar.getAttribute("data-calls")).toBe("2");
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/account-usage.png` });
    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "detached" });
  });
});

describe("team", () => {
  it("sets the primary bot and lists the hand-off a turn made", async () => {
    await sendAndWait("get the numbers #handoff");
    await page.getByRole("button", { name: "More actions", exact: true }).click();
    await page.getByRole("dialog", { name: "More actions" }).getByRole("button", { name: "Team" }).click();
    const panel = dialog("Team");
    const choice = panel.getByLabel("Primary bot");
    await choice.waitFor();
    const list = panel.getByRole("list", { name: "Hand-offs" });
    await list.getByText(`${bots[0].name} → ${bots[1].name}`).waitFor();
    await list.getByText("Normal").waitFor();
    await list.getByText("Done").waitFor();

    await choice.selectOption(bots[2].id);
    await page.waitForFunction(
      (id) => (document.querySelector("#ac-primary") as HTMLSelectElement | null)?.value === id,
      bots[2].id,
    );
    await expect.poll(async () => (await service.api(token, "GET", "/v1/team")).primaryBotId).toBe(bots[2].id);
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/team.png` });
    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "detached" });
  });
});

describe("language", () => {
  it("saves the language on the account and shows the panel in it", async () => {
    const panel = await openAccount("Preferences");
    await panel.getByLabel("Language").selectOption("zh");
    const zh = dialog("账号");
    await zh.getByRole("tab", { name: "个人资料" }).waitFor();
    expect((await service.api(token, "GET", "/v1/me")).user.locale).toBe("zh");
    expect(await zh.getByRole("tab").allTextContents()).toEqual(["个人资料", "偏好", "通知", "工作日记", "电脑", "用量"]);
    await zh.getByRole("tab", { name: "用量" }).click();
    await zh.getByText("每日调用（UTC，峰值 3）").waitFor();
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/account-usage-zh.png` });
  });
});
