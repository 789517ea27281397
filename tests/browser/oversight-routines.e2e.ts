// Routines as a user meets them in the bot's details, against the local service:
// the editor creates one, the list shows the service's schedule label, Try now
// records a run in the history, the toggle pauses it, a bad expression is named
// beside its field, a webhook's secret is shown once, and a trigger whose connector
// is missing says so.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Locator, Page } from "playwright-core";
import { launchBrowser, openWorkspace, startService, type Service } from "./shellHarness";

const SHOTS = process.env.MORVEX_SHOTS ?? "";

let browser: Browser;
let service: Service;
let token: string;
let page: Page;
let botId: string;

interface RoutineRec {
  id: string;
  title: string;
  status: string;
  schedule?: string;
  cron?: string;
  timezone?: string;
  nextRunAt?: string;
  trigger?: { type: string; format?: string };
}

const routines = async (): Promise<RoutineRec[]> =>
  (await service.api(token, "GET", `/v1/routines?botId=${encodeURIComponent(botId)}`)).routines;
const routineNamed = async (title: string) => (await routines()).find((r) => r.title === title);
const block = () => page.getByRole("region", { name: "Schedule" });
const row = (title: string): Locator => block().locator("li.ov-routine", { hasText: title });

beforeAll(async () => {
  browser = await launchBrowser();
  service = await startService();
  token = await service.ownerToken();
  botId = (await service.api(token, "GET", "/v1/bots")).bots[0].id;
  // The block offers "+" once the bot has a routine (the first ones come from chat).
  await service.api(token, "POST", "/v1/routines", {
    botId,
    title: "Inbox sweep",
    prompt: "Sweep the inbox",
    cron: "@hourly",
    timezone: "UTC",
    trigger: { type: "cron", schedule: "@hourly" },
  });
  ({ page } = await openWorkspace(browser, service, { token }));
});

afterAll(async () => {
  await browser?.close();
  await service?.stop();
});

async function openEditor() {
  await block().getByRole("button", { name: "New routine" }).click();
  return page.getByRole("dialog", { name: "New schedule" });
}

describe("routines in the bot's details", () => {
  it("creates a routine in the editor and lists it with the service's schedule", async () => {
    await row("Inbox sweep").waitFor({ timeout: 20_000 });
    const editor = await openEditor();
    const create = editor.getByRole("button", { name: "Create" });
    expect(await create.isDisabled()).toBe(true);
    await editor.getByRole("textbox", { name: "Title" }).fill("  Evening wrap-up ");
    await editor.getByRole("button", { name: "Weekdays 6:00 PM" }).click();
    expect(await editor.getByRole("textbox", { name: /^Cron expression/ }).inputValue()).toBe("0 18 * * 1-5");
    expect(await editor.getByRole("button", { name: "Weekdays 6:00 PM" }).getAttribute("aria-pressed")).toBe("true");
    await editor.getByRole("textbox", { name: "Time zone" }).fill("Asia/Shanghai");
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/routine-editor.png` });
    await create.click();
    await editor.waitFor({ state: "detached" });

    const saved = await routineNamed("Evening wrap-up");
    expect(saved).toMatchObject({ status: "active", cron: "0 18 * * 1-5", timezone: "Asia/Shanghai" });
    expect(saved?.schedule).toBeTruthy();
    const line = row("Evening wrap-up");
    await line.waitFor();
    expect(await line.textContent()).toContain(saved!.schedule!);
    expect(await line.textContent()).toContain("Next ");
    expect(await line.getByRole("button", { name: "Pause Evening wrap-up" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("Try now records a run in the history", async () => {
    await row("Evening wrap-up").getByRole("button", { name: "Try now Evening wrap-up" }).click();
    await page.getByText("Schedule started. You'll get a ping when done.").waitFor();
    await row("Evening wrap-up").getByRole("button", { name: "More schedule actions" }).click();
    await page.getByRole("menuitem", { name: "History" }).click();
    const history = page.getByRole("dialog", { name: "Run history" });
    await history.getByText("Evening wrap-up").waitFor();
    await history.locator("li.ov-card").first().waitFor({ timeout: 20_000 });
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/routine-history.png` });
    await history.getByRole("button", { name: "Close" }).click();
    await history.waitFor({ state: "detached" });
  });

  it("pauses with the toggle (no Next time while paused), and a save makes it active again", async () => {
    const line = row("Evening wrap-up");
    await line.getByRole("button", { name: "Pause Evening wrap-up" }).click();
    const resume = line.getByRole("button", { name: "Resume Evening wrap-up" });
    await resume.waitFor();
    expect(await resume.getAttribute("aria-pressed")).toBe("false");
    expect((await routineNamed("Evening wrap-up"))?.status).toBe("paused");
    expect(await line.textContent()).not.toContain("Next ");
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/routines-paused.png` });

    await line.getByRole("button", { name: "More schedule actions" }).click();
    await page.getByRole("menuitem", { name: "Edit" }).click();
    const editor = page.getByRole("dialog", { name: "Edit schedule" });
    expect(await editor.getByRole("textbox", { name: "Title" }).inputValue()).toBe("Evening wrap-up");
    await editor.getByRole("button", { name: "Save" }).click();
    await editor.waitFor({ state: "detached" });
    await line.getByRole("button", { name: "Pause Evening wrap-up" }).waitFor();
    expect((await routineNamed("Evening wrap-up"))?.status).toBe("active");
  });

  it("names a bad expression beside its field and keeps the editor open", async () => {
    const editor = await openEditor();
    await editor.getByRole("textbox", { name: "Title" }).fill("Broken clock");
    await editor.getByRole("textbox", { name: /^Cron expression/ }).fill("61 * * * *");
    await editor.getByRole("button", { name: "Create" }).click();
    const error = editor.locator(".ds-field__error");
    await error.waitFor();
    expect(await error.textContent()).toContain("0-59");
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/routine-bad-cron.png` });
    expect(await editor.isVisible()).toBe(true);
    expect(await routineNamed("Broken clock")).toBeUndefined();
    await editor.getByRole("button", { name: "Cancel" }).click();
    await editor.waitFor({ state: "detached" });
  });

  it("shows a webhook's signing secret once, after creating it", async () => {
    const editor = await openEditor();
    await editor.getByRole("textbox", { name: "Title" }).fill("Deploy hook");
    await editor.getByRole("group", { name: "Trigger" }).getByRole("button", { name: "Webhook" }).click();
    await editor.getByText("The hook URL and signing secret are shown once after you create it.").waitFor();
    await editor.getByRole("group", { name: "Signature format" }).getByRole("button", { name: "GitHub" }).click();
    await editor.getByRole("button", { name: "Create" }).click();
    const shown = page.getByRole("dialog", { name: "Webhook" });
    const secret = await shown.getByRole("textbox", { name: "Copy the signing secret (shown once):" }).inputValue();
    expect(secret.length).toBeGreaterThan(8);
    expect(await shown.textContent()).toContain("Hook URL: ");
    await shown.getByRole("button", { name: "Done" }).click();
    const hook = await routineNamed("Deploy hook");
    expect(hook?.trigger).toMatchObject({ type: "webhook", format: "github" });
    expect(JSON.stringify(await routines())).not.toContain(secret);
  });

  it("marks a Slack routine as not connected and a mail routine as ready", async () => {
    for (const [title, type] of [["Mail triage", "Gmail"], ["Standup listener", "Slack"]]) {
      const editor = await openEditor();
      await editor.getByRole("textbox", { name: "Title" }).fill(title);
      await editor.getByRole("group", { name: "Trigger" }).getByRole("button", { name: type }).click();
      await editor.getByRole("button", { name: "Create" }).click();
      await editor.waitFor({ state: "detached" });
      await row(title).waitFor();
    }
    const notice = "Not connected: this trigger waits for its connector";
    await row("Standup listener").getByText(notice).waitFor();
    expect(await row("Mail triage").textContent()).not.toContain(notice);
    expect(await row("Mail triage").textContent()).toContain("On new mail");
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/routines-connectors.png` });
  });
});
