// Faults found by trying the built app as a new user would: each case fails on
// the fault it names. Built UI in Chromium against the local service.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launchBrowser, openWorkspace, startService, type Service } from "./shellHarness";

let browser: Browser;

beforeAll(async () => {
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
});

const selected = (page: Page) =>
  page.locator('.cb-sidebar .cb-row[data-selected="true"]').getAttribute("data-id");

/** Record what the page asks window.open for, instead of opening it. */
async function recordOpens(page: Page): Promise<() => Promise<string[]>> {
  await page.evaluate(() => {
    const w = window as unknown as { __opened: string[] };
    w.__opened = [];
    window.open = ((url?: string | URL) => {
      w.__opened.push(String(url));
      return null;
    }) as typeof window.open;
  });
  return () => page.evaluate(() => (window as unknown as { __opened: string[] }).__opened);
}

describe("sign-out", () => {
  let service: Service;
  beforeAll(async () => {
    // No --allow-guests: a browser without a session must end at the sign-in gate.
    service = await startService({ allowGuests: false });
  });
  afterAll(async () => {
    await service?.stop();
  });

  it("ends at the sign-in gate, whose link is this origin's own sign-in page", async () => {
    const token = await service.ownerToken();
    const { context, page } = await openWorkspace(browser, service, { token });
    try {
      await page.keyboard.press("Control+K");
      await page.getByRole("combobox", { name: "Command palette" }).fill("sign out");
      await page.keyboard.press("Enter");
      const gate = page.locator('[data-gate="login"]');
      await gate.waitFor({ timeout: 20_000 });
      expect(await page.locator(".cb-app").count()).toBe(0);
      expect(await page.locator(".cb-sidebar .cb-row").count()).toBe(0);
      const href = await gate.getByRole("link", { name: "Sign in" }).getAttribute("href");
      // The sign-in page the service names, on the origin that served this page
      // (not the build's built-in origin).
      expect(new URL(href ?? "", "http://invalid").origin).toBe(service.url);
      // Nothing stored lets a reload back in.
      expect(await page.evaluate(() => localStorage.getItem("morvex-bot.token"))).toBeNull();
      await page.reload();
      await page.locator('[data-gate="login"]').waitFor({ timeout: 20_000 });
    } finally {
      await context.close();
    }
  });
});

describe("the workspace as the owner", () => {
  let service: Service;
  let token: string;
  let page: Page;
  let bots: { id: string; kind?: string }[];

  beforeAll(async () => {
    service = await startService();
    token = await service.ownerToken();
    bots = (await service.api(token, "GET", "/v1/bots")).bots;
    ({ page } = await openWorkspace(browser, service, { token }));
  });
  afterAll(async () => {
    await page?.context().close();
    await service?.stop();
  });

  it("Mod+1…9 follow the roster order (the service's), pinned entries included; Mod+K and Stop all work in the composer", async () => {
    const live = (await service.api(token, "GET", "/v1/bots")).bots as { id: string }[];
    const third = live[2];
    await service.api(token, "PATCH", `/v1/bots/${third.id}`, { pinned: true });
    await page.reload();
    await page.locator(".cb-sidebar .cb-row").first().waitFor();
    // The pinned bot is drawn first, yet Mod+3 is the third entry of the roster.
    await expect
      .poll(() => page.locator('.cb-sidebar [data-section="main"] .cb-row').first().getAttribute("data-id"))
      .toBe(third.id);
    await page.locator("body").click({ position: { x: 640, y: 300 } });
    await page.keyboard.press("Control+3");
    await expect.poll(() => selected(page)).toBe(third.id);
    await page.keyboard.press("Control+2");
    await expect.poll(() => selected(page)).toBe(live[1].id);
    await page.keyboard.press("Control+1");
    await expect.poll(() => selected(page)).toBe(live[0].id);

    // In the composer Mod+digits are left alone, Mod+K still opens the palette.
    const composer = page.locator(".cb-composer textarea").first();
    await composer.click();
    await page.keyboard.press("Control+2");
    await new Promise((r) => setTimeout(r, 300));
    expect(await selected(page)).toBe(live[0].id);
    await page.keyboard.press("Control+K");
    const palette = page.getByRole("combobox", { name: "Command palette" });
    await expect.poll(() => palette.count()).toBe(1);
    await page.keyboard.press("Escape");
    await composer.click();
    await page.keyboard.press("Control+Shift+Backspace");
    await expect.poll(() => page.locator(".cb-toast").textContent()).toContain("Nothing was running.");
    await page.locator(".cb-toast").getByRole("button", { name: "Dismiss" }).click();
  });

  it("asks for a second press before deleting a bot, and offers no Delete for the coordinator", async () => {
    const victim = bots.find((b) => b.id !== "chief-of-staff" && b.kind !== "coordinator")!;
    const row = page.locator(`.cb-sidebar .cb-row[data-id="${victim.id}"]`);
    await row.click({ button: "right" });
    const del = page.getByRole("menu").getByRole("menuitem", { name: /^Delete/ });
    await del.click();
    // One press: the menu stays, says what the next press does, nothing is deleted.
    expect(await page.getByRole("menu").count()).toBe(1);
    expect(await del.textContent()).toMatch(/again/i);
    const still = (await service.api(token, "GET", "/v1/bots")).bots.map((b: { id: string }) => b.id);
    expect(still).toContain(victim.id);
    await del.click();
    await expect.poll(() => row.count()).toBe(0);
    const after = (await service.api(token, "GET", "/v1/bots")).bots.map((b: { id: string }) => b.id);
    expect(after).not.toContain(victim.id);

    await page.locator('.cb-sidebar .cb-row[data-id="chief-of-staff"]').click({ button: "right" });
    const items = await page.getByRole("menu").getByRole("menuitem").allTextContents();
    expect(items).toContain("Copy chat ID");
    expect(items.some((i) => i.startsWith("Delete"))).toBe(false);
    await page.keyboard.press("Escape");
  });

  it("Mod+N starts a side chat of the selected bot", async () => {
    await page.locator('.cb-sidebar .cb-row[data-id="chief-of-staff"] .cb-row__main').click();
    const before = (await service.api(token, "GET", "/v1/bots/chief-of-staff/threads")).threads.length;
    await page.locator("body").click({ position: { x: 640, y: 300 } });
    await page.keyboard.press("Control+N");
    await expect
      .poll(
        async () => (await service.api(token, "GET", "/v1/bots/chief-of-staff/threads")).threads.length,
        { timeout: 10_000 },
      )
      .toBe(before + 1);
  });

  it("keeps sidebar previews and times current without a reload", async () => {
    const target = bots.find(
      (b) => b.id !== "chief-of-staff" && b.kind !== "coordinator",
    )!;
    const id = (await service.api(token, "GET", "/v1/bots")).bots.find(
      (b: { id: string }) => b.id !== "chief-of-staff" && b.id !== target.id,
    ).id as string;
    // Another window (or a finished turn) changes the bot's preview on the service;
    // this window's row follows without a reload.
    await service.api(token, "PATCH", `/v1/bots/${id}`, { preview: "Fresh quarterly numbers are in." });
    const preview = page.locator(`.cb-sidebar .cb-row[data-id="${id}"]`);
    await expect.poll(() => preview.textContent(), { timeout: 15_000 }).toContain("Fresh quarterly numbers");
  });

  it("previews the Main thread with its newest text, not 'No messages yet' beside a count", async () => {
    const id = (await service.api(token, "GET", "/v1/bots")).bots.find(
      (b: { id: string }) => b.id !== "chief-of-staff",
    ).id as string;
    const now = Date.now();
    // A question, its answer, then a reply made only of steps (no text yet).
    await service.sql(
      `INSERT INTO messages (id, bot_id, thread_id, role, text, status, data, created_at, updated_at) VALUES ` +
        `('m-main-1','${id}','main','user','How did the launch go?','done','{}',${now},${now}),` +
        `('m-main-2','${id}','main','assistant','Launch went well: 40 sign-ups.','done','{}',${now + 1},${now + 1}),` +
        `('m-main-3','${id}','main','assistant','','done','{"steps":[{"label":"Looked it up"}]}',${now + 2},${now + 2});`,
    );
    const main = (await service.api(token, "GET", `/v1/bots/${id}/threads`)).threads.find(
      (t: { id: string }) => t.id === "main",
    );
    expect(main.messageCount).toBeGreaterThanOrEqual(3);
    expect(main.preview).toBe("Launch went well: 40 sign-ups.");
  });

  it("counts approvals per bot: only a bot with pending approvals says how many wait", async () => {
    const live = (await service.api(token, "GET", "/v1/bots")).bots as { id: string }[];
    const [withTwo, without] = [live[0].id, live[1].id];
    const now = Date.now();
    await service.sql(
      `INSERT INTO approvals (id, bot_id, status, data, created_at) VALUES ` +
        `('ap-e2e-1','${withTwo}','pending','{"id":"ap-e2e-1","botId":"${withTwo}","title":"Send the memo","status":"pending"}',${now}),` +
        `('ap-e2e-2','${withTwo}','pending','{"id":"ap-e2e-2","botId":"${withTwo}","title":"Pay the invoice","status":"pending"}',${now}),` +
        `('ap-e2e-3','${withTwo}','approved','{"id":"ap-e2e-3","botId":"${withTwo}","title":"Done already","status":"approved"}',${now});`,
    );
    const pill = page.locator(".cb-chat-actions .cb-pill.is-warn");
    await page.locator(`.cb-sidebar .cb-row[data-id="${withTwo}"] .cb-row__main`).click();
    await expect.poll(() => pill.textContent(), { timeout: 15_000 }).toBe("2 to review");
    await page.locator(`.cb-sidebar .cb-row[data-id="${without}"] .cb-row__main`).click();
    await expect.poll(() => selected(page)).toBe(without);
    await new Promise((r) => setTimeout(r, 500));
    expect(await pill.count()).toBe(0);
  });

  it("opens Feedback and the account page on the origin that served the page", async () => {
    const opened = await recordOpens(page);
    await page.locator(".cb-sidebar__footer").getByRole("button", { name: /^More/ }).click();
    await page.getByRole("menu").getByRole("menuitem", { name: "Feedback" }).click();
    await page.locator(".cb-account-block").click();
    const urls = await opened();
    expect(urls).toEqual([
      `${service.url}/bugs?product=bot&surface=bot-app`,
      `${service.url}/account`,
    ]);
  });

  it("lists Confirm in the More menu with the number waiting, and it opens the approvals", async () => {
    const more = page.locator(".cb-sidebar__footer").getByRole("button", { name: /^More/ });
    await expect.poll(() => more.locator(".cb-count").textContent()).toBe("2");
    await more.click();
    await page.getByRole("menu").getByRole("menuitem", { name: /^Confirm/ }).click();
    const dialog = page.getByRole("dialog", { name: "Confirm" });
    await dialog.getByRole("listitem", { name: "Pay the invoice" }).waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  });
});

describe("dark theme and Chinese", () => {
  let service: Service;
  beforeAll(async () => {
    service = await startService();
  });
  afterAll(async () => {
    await service?.stop();
  });

  it("draws the error toast opaque in the dark theme", async () => {
    const token = await service.ownerToken();
    const { context, page } = await openWorkspace(browser, service, { token, colorScheme: "dark" });
    try {
      const victim = (await service.api(token, "GET", "/v1/bots")).bots.find(
        (b: { id: string }) => b.id !== "chief-of-staff",
      );
      await service.api(token, "DELETE", `/v1/bots/${victim.id}`);
      await page.locator(`.cb-row[data-id="${victim.id}"]`).click({ button: "right" });
      await page.getByRole("menu").getByRole("menuitem", { name: /^(Pin|Unpin)$/ }).click();
      const deck = page.locator('.cb-toast[data-kind="error"]');
      await deck.waitFor({ timeout: 10_000 });
      const look = await deck.evaluate((el) => {
        const s = getComputedStyle(el);
        return { color: s.backgroundColor, image: s.backgroundImage };
      });
      // The tint sits over an opaque panel colour: nothing behind shows through.
      expect(look.image).toContain("gradient");
      const alpha = /rgba\([^)]*,\s*([\d.]+)\)/.exec(look.color)?.[1];
      expect(alpha === undefined ? 1 : Number(alpha)).toBe(1);
    } finally {
      await context.close();
    }
  });

  it("tags palette bots in Chinese", async () => {
    const token = await service.ownerToken();
    const context = await browser.newContext({ viewport: { width: 1280, height: 820 }, locale: "zh-CN" });
    await context.addInitScript(() => {
      localStorage.setItem("morvex-bot.onboarded", "1");
      localStorage.setItem("morvex-bot.osPermissions.done", "1");
    });
    const page = await context.newPage();
    try {
      await page.goto(`${service.url}/?token=${encodeURIComponent(token)}`);
      await page.locator(".cb-sidebar .cb-row").first().waitFor({ timeout: 20_000 });
      await page.locator("body").click({ position: { x: 640, y: 300 } });
      await page.keyboard.press("Control+K");
      await page.locator(".cb-palette__kind").first().waitFor();
      const kinds = await page.locator(".cb-palette__kind").allTextContents();
      expect(kinds).toContain("同事");
      expect(kinds.map((k) => k.toLowerCase())).not.toContain("bot");
    } finally {
      await context.close();
    }
  });
});
