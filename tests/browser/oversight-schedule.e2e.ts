// A routine made in the editor runs on its own when its time comes, once, and a paused
// one does not. The service's scheduler runs on a clock that starts shortly before nine
// (MORVEX_TEST_CLOCK), so nine o'clock comes round within the check.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Locator, Page } from "playwright-core";
import { launchBrowser, openWorkspace, startService, type Service } from "./shellHarness";

let browser: Browser;
let service: Service;
let token: string;
let page: Page;
let botId: string;

interface Run {
  status: string;
  cause: string;
  dueAt?: string;
}

const block = () => page.getByRole("region", { name: "Schedule" });
const row = (title: string): Locator => block().locator("li.ov-routine", { hasText: title });
const routineId = async (title: string): Promise<string> =>
  ((await service.api(token, "GET", `/v1/routines?botId=${encodeURIComponent(botId)}`)).routines as { id: string; title: string }[]).find(
    (r) => r.title === title,
  )!.id;
const runs = async (title: string): Promise<Run[]> =>
  (await service.api(token, "GET", `/v1/routines/${await routineId(title)}/runs?limit=20`)).runs;

beforeAll(async () => {
  browser = await launchBrowser();
  service = await startService({ env: { MORVEX_TEST_CLOCK: "2026-06-01T08:58:50Z" } });
  token = await service.ownerToken();
  botId = (await service.api(token, "GET", "/v1/bots")).bots[0].id;
  // The block offers "New routine" once the bot has one; this one is due at three.
  await service.api(token, "POST", "/v1/routines", {
    botId,
    title: "Night sweep",
    prompt: "Sweep the inbox",
    cron: "0 3 * * *",
    timezone: "UTC",
    trigger: { type: "cron", schedule: "0 3 * * *" },
  });
  ({ page } = await openWorkspace(browser, service, { token }));
});

afterAll(async () => {
  await browser?.close();
  await service?.stop();
});

async function create(title: string) {
  await block().getByRole("button", { name: "New routine" }).click();
  const editor = page.getByRole("dialog", { name: "New schedule" });
  await editor.getByRole("textbox", { name: "Title" }).fill(title);
  await editor.getByRole("textbox", { name: /^Cron expression/ }).fill("0 9 * * *");
  await editor.getByRole("textbox", { name: "Time zone" }).fill("UTC");
  await editor.getByRole("button", { name: "Create" }).click();
  await editor.waitFor({ state: "detached" });
  await row(title).waitFor();
}

describe("a routine on its schedule", () => {
  it("runs once at its time, shown in its history, and a paused one never runs", async () => {
    await row("Night sweep").waitFor({ timeout: 20_000 });
    await create("Nine o'clock brief");
    await create("Quiet nine");
    await row("Quiet nine").getByRole("button", { name: "Pause Quiet nine" }).click();
    await row("Quiet nine").getByRole("button", { name: "Resume Quiet nine" }).waitFor();
    // Both were saved before nine, or the check says nothing.
    expect((await runs("Nine o'clock brief")).length).toBe(0);

    await expect
      .poll(async () => (await runs("Nine o'clock brief")).filter((r) => r.status === "done").length, {
        timeout: 90_000,
        interval: 1_000,
      })
      .toBe(1);
    const [run] = await runs("Nine o'clock brief");
    expect(run).toMatchObject({ cause: "schedule", dueAt: "2026-06-01T09:00:00.000Z" });

    await row("Nine o'clock brief").getByRole("button", { name: "More schedule actions" }).click();
    await page.getByRole("menuitem", { name: "History" }).click();
    const history = page.getByRole("dialog", { name: "Run history" });
    await history.locator("li.ov-card").first().waitFor({ timeout: 20_000 });
    expect(await history.locator("li.ov-card").count()).toBe(1);
    await history.getByRole("button", { name: "Close" }).click();

    expect(await runs("Quiet nine")).toEqual([]);
  }, 150_000);
});
