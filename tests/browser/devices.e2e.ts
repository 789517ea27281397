// The account's devices tab as a user meets it: the signed-in devices with their
// execution policy and Sign out (the signed-out token really stops working), and the
// connected computers running one command on a bot's computer.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launchBrowser, openWorkspace, startService, type Service } from "./shellHarness";

let svc: Service;
let browser: Browser;
let token: string;

async function openDevices(page: Page) {
  await page.keyboard.press("Control+K");
  await page.getByRole("combobox", { name: "Command palette" }).waitFor();
  await page.locator('#cb-palette-list [data-id="act-devices"]').click();
  const dialog = page.getByRole("dialog").first();
  await dialog.getByRole("region", { name: "Signed-in devices" }).waitFor();
  return dialog;
}

async function status(p: string, bearer: string): Promise<number> {
  return (await fetch(svc.url + p, { headers: { Authorization: `Bearer ${bearer}` } })).status;
}

beforeAll(async () => {
  svc = await startService();
  browser = await launchBrowser();
  token = await svc.ownerToken();
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await svc?.stop();
});

describe("devices", () => {
  it("sets another device's policy and signs it out; its token then gets 401", async () => {
    const other = await svc.ownerToken();
    expect(other).not.toBe(token);
    // The other device makes itself known with one call.
    await fetch(svc.url + "/v1/bootstrap", {
      headers: { Authorization: `Bearer ${other}`, "X-Morvex-Device": "tablet-1", "X-Morvex-Device-Name": "Kitchen tablet", "X-Morvex-Platform": "android" },
    });
    const { context, page } = await openWorkspace(browser, svc, { token });
    const dialog = await openDevices(page);
    const panel = dialog.getByRole("region", { name: "Signed-in devices" });
    await panel.getByText("this device").waitFor();
    const row = panel.locator(".dev-row", { hasText: "Kitchen tablet" });
    await row.waitFor();

    await row.getByRole("combobox", { name: "Kitchen tablet execution policy" }).selectOption("allow");
    await expect
      .poll(async () => {
        const { devices } = await svc.api(token, "GET", "/v1/devices");
        return devices.find((d: { name?: string }) => d.name === "Kitchen tablet")?.executionPolicy;
      })
      .toBe("allow");

    expect(await status("/v1/bots", other)).toBe(200);
    // The policy change has finished its reads before the next action.
    await expect.poll(() => panel.getAttribute("aria-busy")).toBe("false");
    await row.getByRole("button", { name: "Sign out" }).click();
    // The note, or the error in its place, names what happened.
    const outcome = panel.getByRole("status").or(panel.getByRole("alert")).first();
    await outcome.waitFor({ timeout: 60_000 });
    expect(await outcome.textContent()).toBe("Signed out Kitchen tablet");
    await expect.poll(() => status("/v1/bots", other)).toBe(401);
    await expect.poll(() => row.count()).toBe(0);
    await context.close();
  }, 120_000);

  it("runs one command on a bot's computer and shows its output card", async () => {
    const { context, page } = await openWorkspace(browser, svc, { token });
    const dialog = await openDevices(page);
    const machines = dialog.getByRole("region", { name: "Connected computers" });
    const box = machines.getByRole("checkbox").and(page.locator(":not([disabled])")).first();
    await box.waitFor({ timeout: 20_000 });
    await box.check();
    const input = machines.getByPlaceholder("e.g. git status");
    await input.fill("echo fan-$((2+3))");
    await input.press("Enter");
    const card = machines.locator(".dev-card").first();
    await expect.poll(() => card.textContent(), { timeout: 60_000 }).toMatch(/Done|Failed/);
    expect(await card.textContent()).toContain("fan-5");
    await expect.poll(() => machines.locator(".dev-progress").textContent()).toBe("1 done");
    await context.close();
  }, 120_000);
});
