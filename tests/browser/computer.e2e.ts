// A bot's computer as a user meets it: the built UI in Chromium against the local
// service, which runs a real display per bot. The display's own screenshots (taken by
// the service) tell whether anything reached it.
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launchBrowser, openWorkspace, startService, type Service } from "./shellHarness";

let svc: Service;
let browser: Browser;
let token: string;
let bot: { id: string; name: string };
const shots = process.env.MORVEX_SHOTS_DIR;

/** The display as the service sees it now (PNG bytes). */
async function displayShot(): Promise<Buffer> {
  const { computer } = await svc.api(token, "POST", `/v1/bots/${bot.id}/computer/screenshot`, {});
  const url = String(computer.lastScreenshotUrl);
  const res = await fetch(new URL(url, svc.url), { headers: { Authorization: `Bearer ${token}` } });
  expect(res.status).toBe(200);
  return Buffer.from(await res.arrayBuffer());
}

/** Waits until two screenshots a moment apart agree, and returns that picture. */
async function settledShot(): Promise<Buffer> {
  let last = await displayShot();
  for (let i = 0; i < 40; i++) {
    await new Promise((r) => setTimeout(r, 500));
    const now = await displayShot();
    if (now.equals(last)) return now;
    last = now;
  }
  throw new Error("the display never settled");
}

async function openViewer(page: Page) {
  await page.keyboard.press("Control+K");
  await page.getByRole("combobox", { name: "Command palette" }).waitFor();
  const opened = Date.now();
  await page.locator('#cb-palette-list [data-id="act-computer"]').click();
  const viewer = page.getByRole("dialog", { name: `${bot.name} · account computer` });
  await viewer.waitFor();
  const frame = viewer.locator("iframe.pc-full__frame");
  await frame.waitFor({ timeout: 30_000 });
  // noVNC draws into a canvas once it is connected.
  await frame.contentFrame().locator("canvas").first().waitFor({ timeout: 30_000 });
  // A figure for the record, not a check: how long "Open" took to show the display.
  console.log(`computer viewer: display canvas ${Date.now() - opened} ms after Open`);
  return { viewer, frame };
}

async function typeIntoDisplay(page: Page, frame: ReturnType<Page["locator"]>, text: string) {
  const box = await frame.boundingBox();
  if (!box) throw new Error("viewer frame not shown");
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await page.keyboard.type(text, { delay: 20 });
}

beforeAll(async () => {
  svc = await startService();
  browser = await launchBrowser();
  token = await svc.ownerToken();
  const { bots } = await svc.api(token, "GET", "/v1/bots");
  const first = bots.find((b: { id: string }) => b.id === "chief-of-staff") ?? bots[0];
  bot = { id: first.id, name: first.name };
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await svc?.stop();
});

describe("a bot's computer", () => {
  it("the pane's Computer tab shows the phase, the lease and a terminal that answers", async () => {
    const { context, page } = await openWorkspace(browser, svc, { token });
    const pane = page.getByRole("complementary", { name: "Computer" });
    if (!(await pane.isVisible())) await page.getByRole("button", { name: "Computer pane" }).first().click();
    await pane.getByRole("tab", { name: "Computer" }).click();
    await pane.getByText("No device is driving").or(pane.getByText(/is driving$/)).first().waitFor();
    await pane.getByRole("button", { name: "Start driving" }).click();
    await pane.getByText("You are driving").waitFor();
    await pane.getByRole("button", { name: "Terminal", exact: true }).click();
    const term = pane.getByTestId("bot-terminal");
    await expect.poll(() => term.locator(".xterm-rows").textContent(), { timeout: 15_000 }).toMatch(/\$\s*$/);
    await term.click();
    await page.keyboard.type("echo pane-$((6*7))\n");
    await expect.poll(() => term.locator(".xterm-rows").textContent(), { timeout: 15_000 }).toContain("pane-42");
    if (shots) await page.screenshot({ path: path.join(shots, "computer-pane.png") });
    await pane.getByRole("button", { name: "Release" }).click();
    await pane.getByText("No device is driving").waitFor();

    // The header's More actions switch the pane off and on and open the computer.
    const more = () => page.locator(".cb-chat-header").getByRole("button", { name: "More actions" }).click();
    await more();
    await page.getByRole("button", { name: new RegExp(`^Account computer(,| ·) ${bot.name}`) }).click();
    await pane.waitFor({ state: "hidden" });
    await more();
    await page.getByRole("button", { name: new RegExp(`^Account computer(,| ·) ${bot.name}`) }).click();
    await pane.waitFor();
    await more();
    if (shots) await page.screenshot({ path: path.join(shots, "computer-header-buttons.png") });
    await page.getByRole("button", { name: "Open PC" }).click();
    await page.getByRole("dialog", { name: `${bot.name} · account computer` }).waitFor();
    await context.close();
  }, 120_000);

  it("shows the bot at work, gives this page control, takes its typing, ignores a page without control, and is handed back", async () => {
    const a = await openWorkspace(browser, svc, { token });
    const { viewer, frame } = await openViewer(a.page);
    await viewer.getByText("LIVE").or(viewer.getByText("BOT DRIVING")).first().waitFor({ timeout: 30_000 });

    // The demo bot works in agent mode: it types its commands on its own display.
    const before = await settledShot();
    const turn = svc.api(token, "POST", `/v1/bots/${bot.id}/chat`, { text: "Check how much disk space is free", mode: "agent", stream: false });
    await expect.poll(async () => (await displayShot()).equals(before), { timeout: 60_000, interval: 500 }).toBe(false);
    await turn;
    await settledShot();
    if (shots) await a.page.screenshot({ path: path.join(shots, "computer-viewer.png") });

    // Take control: this page now holds the computer (confirming a take-over if another device drives).
    a.page.on("dialog", (d) => void d.accept());
    await viewer.getByRole("button", { name: "Take control (pauses bot)" }).first().click();
    await viewer.getByRole("button", { name: "Hand back" }).waitFor();
    const lease = await svc.api(token, "GET", `/v1/bots/${bot.id}/computer/control`);
    expect(lease.control).toMatchObject({ isYou: false });

    // A second page of the same account, without control: its keys go nowhere.
    const b = await openWorkspace(browser, svc, { token });
    const second = await openViewer(b.page);
    const quiet = await settledShot();
    await typeIntoDisplay(b.page, second.frame, "echo not-from-here");
    await new Promise((r) => setTimeout(r, 1500));
    expect((await displayShot()).equals(quiet)).toBe(true);
    await b.context.close();

    // The page with control types into the terminal on the display.
    await typeIntoDisplay(a.page, frame, "echo typed-by-the-user");
    await expect.poll(async () => (await displayShot()).equals(quiet), { timeout: 15_000, interval: 500 }).toBe(false);

    await viewer.getByRole("button", { name: "Hand back" }).click();
    await viewer.getByRole("button", { name: "Take control (pauses bot)" }).first().waitFor();
    await expect.poll(async () => (await svc.api(token, "GET", `/v1/bots/${bot.id}/computer/control`)).control).toBeNull();
    await a.context.close();
  }, 240_000);

  it("a guest watches but cannot take control", async () => {
    const g = await openWorkspace(browser, svc, {});
    const { viewer } = await openViewer(g.page);
    await viewer.getByRole("button", { name: "Take control (pauses bot)" }).first().click();
    await viewer.getByRole("alert").first().waitFor();
    await expect(viewer.getByRole("button", { name: "Hand back" }).count()).resolves.toBe(0);
    await g.context.close();
  }, 120_000);

});
