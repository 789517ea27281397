// Staff bots as the owner meets them: hire from the dialog, the face it draws, edit
// with links, delete with two presses; and what a guest meets (no entry points, and
// the service refuses the calls).
import { mkdirSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { axeViolations, launchBrowser, openWorkspace, repo, startService, type Service } from "./shellHarness";

const shots = path.join(repo, "build/browser-shots");
mkdirSync(shots, { recursive: true });

let browser: Browser;
let service: Service;
let token: string;

beforeAll(async () => {
  browser = await launchBrowser();
  service = await startService({ allowGuests: true });
  token = await service.ownerToken();
});

afterAll(async () => {
  await service?.stop();
  await browser?.close();
});

type Bot = Record<string, unknown> & { id: string; name: string };
const allBots = async (): Promise<Bot[]> => (await service.api(token, "GET", "/v1/bots")).bots;

describe("staff bots as the owner", () => {
  let page: Page;
  let botId = "";
  const row = () => page.locator(`.cb-sidebar .cb-row[data-id="${botId}"]`);

  beforeAll(async () => {
    ({ page } = await openWorkspace(browser, service, { token }));
  });
  afterAll(async () => {
    await page?.context().close();
  });

  it("hires a bot from the dialog and selects it", async () => {
    // Add opens the scenario gallery; its footer leads to the blank dialog.
    await page.getByRole("button", { name: "Add", exact: true }).click();
    await page.getByRole("dialog", { name: "Start from a scenario" }).getByRole("button", { name: "Blank custom staff" }).click();
    const dialog = page.getByRole("dialog", { name: "Hire a new bot" });
    await dialog.waitFor();
    const hire = dialog.getByRole("button", { name: "Hire bot" });
    expect(await hire.isDisabled()).toBe(true);
    // The sub-title links back to the gallery.
    expect(await dialog.getByRole("button", { name: "or pick a scenario" }).count()).toBe(1);
    await dialog.getByRole("textbox", { name: "Name" }).fill("  Legal Associate ");
    await dialog.getByRole("radio", { name: "Hexagon" }).click();
    await dialog.getByRole("radio", { name: "Color #10B981" }).click();
    await dialog.getByRole("button", { name: "code" }).click();
    await dialog.getByRole("button", { name: "browser" }).click();
    expect(await dialog.locator(".bt-preview svg").getAttribute("data-shape")).toBe("hex");
    expect(await axeViolations(page, '[role="dialog"]')).toEqual([]);
    await page.screenshot({ path: path.join(shots, "bots-hire.png") });
    await hire.click();
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);

    const made = (await allBots()).find((b) => b.name === "Legal Associate")!;
    expect(made).toMatchObject({
      nameZh: "Legal Associate",
      role: "Custom staff",
      icon: "custom",
      shape: "hex",
      color: "#10B981",
      tools: ["files", "code"],
      systemPrompt: "You are Legal Associate, a specialized Morvex Bot staff member.",
    });
    botId = made.id;
    await expect.poll(() => row().getAttribute("data-selected")).toBe("true");
  });

  it("draws the face from the shape and colour", async () => {
    const svg = row().locator(".cb-face-svg");
    expect(await svg.getAttribute("data-shape")).toBe("hex");
    expect(await svg.locator("path").getAttribute("fill")).toBe("#10B981");
    expect(await svg.locator("rect").count()).toBe(2);
    // The coordinator draws the circle of its "staff" icon unless it has its own shape.
    const chief = (await allBots()).find((b) => b.id === "chief-of-staff")!;
    const expected = typeof chief.shape === "string" ? chief.shape : "circle";
    const chiefSvg = page.locator('.cb-sidebar .cb-row[data-id="chief-of-staff"] .cb-face-svg');
    expect(await chiefSvg.getAttribute("data-shape")).toBe(expected === "" ? "circle" : expected);
  });

  it("edits the bot and its links, refusing addresses off the site", async () => {
    await row().click({ button: "right" });
    await page.getByRole("menuitem", { name: "Edit" }).click();
    const dialog = page.getByRole("dialog", { name: "Edit bot" });
    await dialog.waitFor();
    const name = dialog.getByRole("textbox", { name: "Name" });
    expect(await name.inputValue()).toBe("Legal Associate");
    await name.fill("Contracts Lead");
    await dialog.getByRole("textbox", { name: "Role" }).fill("Contracts · review");
    await dialog.getByRole("radio", { name: "Flower" }).click();

    const url = dialog.getByRole("textbox", { name: "URL" });
    await url.fill("http://localhost/bot");
    await dialog.getByRole("button", { name: "Add", exact: true }).click();
    await dialog.getByText(/^Morvex URLs only/).waitFor();
    await dialog.getByRole("textbox", { name: "Label" }).fill("Help");
    await url.fill("/bot/help?x=1");
    await dialog.getByRole("button", { name: "Add", exact: true }).click();
    await dialog.getByRole("button", { name: "+ Docs" }).click();
    expect(await dialog.getByRole("button", { name: "+ Docs" }).count()).toBe(0);
    expect(await axeViolations(page, '[role="dialog"]')).toEqual([]);
    await page.screenshot({ path: path.join(shots, "bots-edit.png"), fullPage: true });
    await dialog.getByRole("button", { name: "Save", exact: true }).click();
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);

    const saved = (await allBots()).find((b) => b.id === botId)!;
    expect(saved).toMatchObject({ name: "Contracts Lead", nameZh: "Contracts Lead", role: "Contracts · review", shape: "flower" });
    expect(saved.extraLinks).toEqual([
      { label: "Help", url: "/bot/help?x=1" },
      { label: "Docs", url: "https://localhost:3443/bot" },
    ]);
    await expect.poll(() => row().locator(".cb-face-svg").getAttribute("data-shape")).toBe("flower");
    // The header offers the links, each in a new tab, site paths on the service's site.
    const header = page.locator(".cb-bot-links a");
    await expect.poll(() => header.allTextContents()).toEqual(["Help", "Docs"]);
    expect(await header.first().getAttribute("href")).toMatch(/^https:\/\/[^/]+\/bot\/help\?x=1$/);
    expect(await header.first().getAttribute("target")).toBe("_blank");
  });

  it("leads on from the editor to the bot's apps and to the saved fields, closing itself", async () => {
    for (const [button, next] of [
      ["Apps", "Apps"],
      ["Saved fields…", "Saves"],
    ]) {
      await row().click({ button: "right" });
      await page.getByRole("menuitem", { name: "Edit" }).click();
      const dialog = page.getByRole("dialog", { name: "Edit bot" });
      await dialog.waitFor();
      await dialog.getByRole("button", { name: button, exact: true }).click();
      await page.getByRole("dialog", { name: next }).waitFor();
      expect(await page.getByRole("dialog", { name: "Edit bot" }).count()).toBe(0);
      await page.keyboard.press("Escape");
      await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
    }
  });

  it("deletes the bot with two presses and selects the first bot", async () => {
    await row().click({ button: "right" });
    await page.getByRole("menuitem", { name: "Edit" }).click();
    const dialog = page.getByRole("dialog", { name: "Edit bot" });
    await dialog.getByRole("button", { name: "Delete" }).click();
    await dialog.getByRole("button", { name: "Confirm delete" }).click();
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
    await expect.poll(() => row().count()).toBe(0);
    expect((await allBots()).some((b) => b.id === botId)).toBe(false);
    const first = (await allBots())[0].id;
    await expect
      .poll(() => page.locator(`.cb-sidebar .cb-row[data-id="${first}"]`).getAttribute("data-selected"))
      .toBe("true");
  });
});

describe("staff bots as a guest", () => {
  it("offers no way to make, edit or delete bots, and the service refuses", async () => {
    const { page, context } = await openWorkspace(browser, service);
    try {
      expect(await page.getByRole("button", { name: "Add", exact: true }).count()).toBe(0);
      expect(await page.getByRole("button", { name: "New room", exact: true }).count()).toBe(0);
      await page.locator(".cb-sidebar .cb-row").nth(1).click({ button: "right" });
      const labels = await page.getByRole("menu").getByRole("menuitem").allTextContents();
      for (const owner of ["Edit", "Duplicate", "Delete"]) expect(labels).not.toContain(owner);
      await page.keyboard.press("Escape");
    } finally {
      await context.close();
    }
    const guest = (await (await fetch(`${service.url}/v1/auth/guest`, { method: "POST", body: "{}" })).json()).token;
    const target = (await allBots()).find((b) => b.id !== "chief-of-staff")!.id;
    const refused = [
      ["POST", "/v1/bots", { name: "Sneaky" }],
      ["PATCH", `/v1/bots/${target}`, { name: "Renamed" }],
      ["PATCH", `/v1/bots/${target}`, { extraLinks: [] }],
      ["POST", `/v1/bots/${target}/duplicate`, {}],
      ["DELETE", `/v1/bots/${target}`, undefined],
    ] as const;
    for (const [method, p, body] of refused) {
      const r = await fetch(service.url + p, {
        method,
        headers: { Authorization: `Bearer ${guest}`, "Content-Type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      expect(r.status, `${method} ${p}`).toBe(403);
    }
    // The roster's own flags stay open to guests.
    await service.api(guest, "PATCH", `/v1/bots/${target}`, { pinned: true });
  });
});
