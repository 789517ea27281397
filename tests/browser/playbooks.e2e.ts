// Scenario desks as a user meets them: search the gallery, hire from it and from the
// first-run welcome, a desk asked for in the page address, and a guest who browses.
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

type Bot = { id: string; name: string };
const botNamed = async (name: string): Promise<Bot | undefined> =>
  ((await service.api(token, "GET", "/v1/bots")).bots as Bot[]).find((b) => b.name === name);

const gallery = (page: Page) => page.getByRole("dialog", { name: "Start from a scenario" });
const cards = (page: Page) => gallery(page).locator(".pb-card");
const cardIds = (page: Page) => cards(page).evaluateAll((els) => els.map((e) => e.getAttribute("data-playbook")));

async function openGallery(page: Page) {
  await page.keyboard.press("Control+K");
  await page.getByRole("combobox", { name: "Command palette" }).fill("Scenarios");
  await page.keyboard.press("Enter");
  await gallery(page).waitFor();
}

async function expectSelected(page: Page, name: string) {
  await expect.poll(async () => (await botNamed(name))?.id, { timeout: 15_000 }).toBeTruthy();
  const bot = (await botNamed(name))!;
  await expect
    .poll(() => page.locator(`.cb-sidebar .cb-row[data-id="${bot.id}"]`).getAttribute("data-selected"))
    .toBe("true");
  return bot;
}

describe("the gallery as the owner", () => {
  let page: Page;
  beforeAll(async () => {
    ({ page } = await openWorkspace(browser, service, { token }));
  });
  afterAll(async () => {
    await page?.context().close();
  });

  it("lists the desks and searches them in English and Chinese", async () => {
    await page.getByRole("button", { name: "Add", exact: true }).click();
    await gallery(page).waitFor();
    await gallery(page).getByText("72 desks · 65 ready · 1 need a plugin · 6 we will not do.", { exact: false }).waitFor();
    const all = await cardIds(page);
    expect(all).toHaveLength(72);
    expect(all[0]).toBe("playbook.personal.morning-brief");
    expect(all.at(-1)).toBe("playbook.engineering.silent-prod");
    expect(await axeViolations(page, '[role="dialog"]')).toEqual([]);
    await page.screenshot({ path: path.join(shots, "playbooks-gallery.png") });

    const search = gallery(page).getByRole("searchbox", { name: "Search scenarios" });
    await search.fill("inbox");
    await expect.poll(async () => (await cardIds(page)).slice(0, 2)).toEqual([
      "playbook.personal.inbox-triage",
      "playbook.personal.subscription-cleanup",
    ]);
    await search.fill("发票提醒");
    await expect.poll(async () => (await cardIds(page))[0]).toBe("playbook.finance.invoice-watch");
    await search.fill("qqqzz");
    await gallery(page).getByText("No matching scenarios").waitFor();

    // Chips: Finance desks only, and a desk we won't do cannot be hired.
    await search.fill("");
    await gallery(page).getByRole("group", { name: "Purpose" }).getByRole("button", { name: "Finance" }).click();
    const finance = cards(page).filter({ hasText: "Pay invoices automatically" });
    expect(await finance.getByRole("button", { name: /Not offered/ }).isDisabled()).toBe(true);
    await page.keyboard.press("Escape");
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
  });

  it("hires a desk on built-in connectors: the bot is selected and nothing else opens", async () => {
    await openGallery(page);
    await gallery(page).getByRole("searchbox").fill("host audit");
    const card = cards(page).filter({ hasText: "Cloud host audit" });
    await card.getByRole("button", { name: /^Start/ }).click();
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
    const bot = await expectSelected(page, "Host Auditor");
    // Its first message waits in the composer, and the next turn plans with its skill.
    await expect
      .poll(() => page.locator(".cb-composer-input").inputValue())
      .toBe("Audit the cloud computer: uname, uptime, disk and memory.");
    const skills = (await service.api(token, "GET", "/v1/skills?limit=100")).skills as { name: string }[];
    expect(skills.map((s) => s.name)).toContain("Host audit");
    await page.screenshot({ path: path.join(shots, "playbooks-hired.png") });
    expect(bot.id).toBeTruthy();
  });

  it("a desk lacking connectors reads Hire anyway and Connect", async () => {
    await openGallery(page);
    const card = cards(page).filter({ hasText: "Morning brief" }).first();
    expect(await card.getByText("Connect first").count()).toBe(1);
    expect(await card.getByRole("button", { name: "Connect", exact: true }).count()).toBe(1);
    await card.getByRole("button", { name: /^Hire anyway/ }).click();
    await expect.poll(() => gallery(page).count()).toBe(0);
    await expectSelected(page, "Briefing EA");
    await page.keyboard.press("Escape");
  });
});

describe("the first-run welcome", () => {
  it("shows once on a fresh profile and hires a job from it", async () => {
    const { page, context } = await openWorkspace(browser, service, { token, firstRun: true });
    try {
      const welcome = page.getByRole("dialog", { name: "Welcome" });
      await welcome.getByText("You talk to one assistant").waitFor();
      await page.screenshot({ path: path.join(shots, "welcome-0.png") });
      await welcome.getByRole("button", { name: "Next" }).click();
      await welcome.getByText("Pick a focus").waitFor();
      await welcome.getByRole("button", { name: "See jobs" }).click();
      await welcome.getByText("Assign jobs").waitFor();
      await page.screenshot({ path: path.join(shots, "welcome-2.png") });
      await welcome.getByRole("button", { name: "Invoices" }).click();
      await expectSelected(page, "Invoice Watch");
      await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
      expect(await page.evaluate(() => localStorage.getItem("morvex-bot.onboarded"))).toBe("1");
      await page.reload();
      await page.locator(".cb-sidebar .cb-row").first().waitFor();
      expect(await page.getByRole("dialog", { name: "Welcome" }).count()).toBe(0);
    } finally {
      await context.close();
    }
  });

  it("a picked focus is kept and opens the gallery on it", async () => {
    const { page, context } = await openWorkspace(browser, service, { token, firstRun: true });
    try {
      const welcome = page.getByRole("dialog", { name: "Welcome" });
      await welcome.getByRole("button", { name: "Next" }).click();
      await welcome.getByRole("button", { name: "Finance" }).click();
      await gallery(page).waitFor();
      const chip = gallery(page).getByRole("group", { name: "Purpose" }).getByRole("button", { name: "Finance" });
      expect(await chip.getAttribute("aria-pressed")).toBe("true");
      expect(await page.evaluate(() => localStorage.getItem("morvex-bot.purpose"))).toBe("finance");
      expect(await page.getByRole("dialog", { name: "Welcome" }).count()).toBe(0);
    } finally {
      await context.close();
    }
  });
});

describe("a desk asked for in the page address", () => {
  it("one we won't do opens the gallery on its purpose, marked first, once", async () => {
    const { page, context } = await openWorkspace(browser, service, {
      token,
      firstRun: true,
      query: "playbook=playbook.finance.auto-pay",
    });
    try {
      await gallery(page).waitFor();
      expect(await page.getByRole("dialog", { name: "Welcome" }).count()).toBe(0);
      expect((await cardIds(page))[0]).toBe("playbook.finance.auto-pay");
      expect(await cards(page).first().getAttribute("aria-current")).toBe("true");
      const purpose = gallery(page).getByRole("group", { name: "Purpose" }).getByRole("button", { name: "Finance" });
      expect(await purpose.getAttribute("aria-pressed")).toBe("true");
      expect(page.url()).not.toContain("playbook=");
      await page.screenshot({ path: path.join(shots, "playbooks-pending.png") });
      await page.reload();
      await page.locator(".cb-sidebar .cb-row").first().waitFor();
      // Give a second opening the time it would take, then check it did not happen.
      await page.waitForLoadState("networkidle");
      expect(await gallery(page).count()).toBe(0);
    } finally {
      await context.close();
    }
  });

  it("a known desk is hired at once; a room id is ignored", async () => {
    const { page, context } = await openWorkspace(browser, service, {
      token,
      query: "playbook=playbook.finance.receipts",
    });
    try {
      await expectSelected(page, "Expense Clerk");
    } finally {
      await context.close();
    }
    const other = await openWorkspace(browser, service, { token, query: "playbook=room-1" });
    try {
      await other.page.waitForLoadState("networkidle");
      expect(await other.page.getByRole("dialog").count()).toBe(0);
      expect(other.page.url()).not.toContain("playbook=");
    } finally {
      await other.context.close();
    }
  });
});

describe("a guest", () => {
  it("browses the gallery but cannot hire", async () => {
    const { page, context } = await openWorkspace(browser, service);
    try {
      await openGallery(page);
      await gallery(page).getByText("Only the workspace owner can hire.", { exact: false }).waitFor();
      const start = cards(page).first().getByRole("button", { name: /^(Start|Hire anyway)/ });
      expect(await start.isDisabled()).toBe(true);
      expect(await gallery(page).getByRole("button", { name: "Blank custom staff" }).count()).toBe(0);
      await page.screenshot({ path: path.join(shots, "playbooks-guest.png") });
      const guestToken = await page.evaluate(() => localStorage.getItem("morvex-bot.token"));
      const res = await fetch(`${service.url}/v1/playbooks/playbook.engineering.host-audit/hire`, {
        method: "POST",
        headers: { "content-type": "application/json", authorization: `Bearer ${guestToken}` },
        body: "{}",
      });
      expect(res.status).toBe(403);
    } finally {
      await context.close();
    }
  });
});
