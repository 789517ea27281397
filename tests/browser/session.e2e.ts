// The way into the workspace in a plain browser: guest probe, sign-in gate,
// tokens from the page address, the bootstrap time limit and the server theme.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { collectConsole, launchChromium, openPage, screenshot, type Browser, type BrowserContext, type Page } from "../support/browser";
import { startDelayProxy, startService, type RunningService } from "./sessionSupport";

let browser: Browser;
let service: RunningService;
let context: BrowserContext | undefined;

beforeAll(async () => {
  [browser, service] = await Promise.all([launchChromium(), startService()]);
});

afterAll(async () => {
  await browser?.close();
  await service?.stop();
});

afterEach(async () => {
  await context?.close();
  context = undefined;
});

/** Records the API calls the page makes ("METHOD /path"). */
function apiCalls(page: Page): string[] {
  const calls: string[] = [];
  page.on("request", (r) => {
    const u = new URL(r.url());
    if (u.pathname.startsWith("/v1/") || u.pathname === "/health") calls.push(`${r.method()} ${u.pathname}${u.search}`);
  });
  return calls;
}

async function open(url: string, options: Parameters<typeof openPage>[2] = {}) {
  const opened = await openPage(browser, undefined, options);
  context = opened.context;
  const calls = apiCalls(opened.page);
  const log = collectConsole(opened.page);
  await opened.page.goto(url);
  return { page: opened.page, calls, log };
}

const workspace = (page: Page) => page.locator(".cb-shell");
const gate = (page: Page, kind: string) => page.locator(`[data-gate="${kind}"]`);

describe("session in a browser", () => {
  it("a first visit ends in the workspace as a guest through the probe", async () => {
    const { page, calls, log } = await open(service.url + "/");
    await expect.poll(() => workspace(page).count(), { timeout: 15_000, message: log.join("\n") }).toBe(1);
    const probe = calls.filter((c) => /^(GET \/v1\/me|POST \/v1\/auth\/(morvex|guest))$/.test(c));
    expect(probe).toEqual(["GET /v1/me", "POST /v1/auth/morvex", "POST /v1/auth/guest"]);
    expect(calls).toContain("GET /v1/bootstrap");
    const stored = await page.evaluate(() => localStorage.getItem("morvex-bot.token"));
    expect(stored).toBeTruthy();
    const me = (await service.api("GET", "/v1/me", undefined, stored!)) as { source?: string };
    expect(me.source).toBe("guest");
    await screenshot(page, "session-guest-workspace");
  });

  it("a rejected token shows the browser sign-in gate", async () => {
    const { page } = await open(service.url + "/?token=not-a-real-token");
    await gate(page, "login").waitFor({ timeout: 15_000 });
    expect(await gate(page, "login").getAttribute("data-form")).toBe("browser");
    const signIn = page.getByRole("link", { name: "Sign in", exact: true });
    expect(await signIn.getAttribute("href")).toBeTruthy();
    expect(await signIn.getAttribute("target")).toBeNull();
    expect(await page.getByRole("link", { name: "Pricing" }).getAttribute("target")).toBe("_blank");
    await expect.poll(() => page.locator(".cb-gate-features li").count()).toBe(3);
    expect(new URL(page.url()).search).toBe("");
    await screenshot(page, "session-browser-sign-in");
  });

  it.each([
    ["the query", (t: string) => `/?token=${encodeURIComponent(t)}&keep=1`, "?keep=1", ""],
    ["the fragment", (t: string) => `/#token=${encodeURIComponent(t)}`, "", ""],
  ])("a token in %s signs in as the owner and leaves the address", async (_, address, search, hash) => {
    const token = await service.ownerToken();
    const { page, calls, log } = await open(service.url + address(token));
    await expect.poll(() => workspace(page).count(), { timeout: 15_000, message: log.join("\n") }).toBe(1);
    const url = new URL(page.url());
    expect([url.search, url.hash]).toEqual([search, hash]);
    expect(calls).toContain("POST /v1/auth/token");
    expect(calls).not.toContain("POST /v1/auth/guest");
    const stored = await page.evaluate(() => localStorage.getItem("morvex-bot.token"));
    const me = (await service.api("GET", "/v1/me", undefined, stored!)) as { source?: string };
    expect(me.source).not.toBe("guest");
  });

  it("a stored dark theme yields to the account's light theme without writing it back", async () => {
    const token = await service.ownerToken();
    await service.api("PATCH", "/v1/me", { theme: "light" });
    const { page, calls } = await open(service.url + "/", {
      colorScheme: "dark",
      storage: { "morvex-bot.token": token, "morvex-bot.theme": "dark" },
    });
    await workspace(page).waitFor({ timeout: 15_000 });
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe("light");
    expect(await page.evaluate(() => localStorage.getItem("morvex-bot.theme"))).toBe("light");
    await page.waitForTimeout(500);
    expect(calls.filter((c) => c.startsWith("PATCH /v1/me"))).toEqual([]);
  });
});

describe("interface language", () => {
  it("a locale saved on the account replaces the browser's language after bootstrap", async () => {
    const token = await service.ownerToken();
    await service.api("PATCH", "/v1/me", { locale: "zh-CN" });
    try {
      const { page } = await open(service.url + "/", { locale: "en-US", storage: { "morvex-bot.token": token } });
      await workspace(page).waitFor({ timeout: 15_000 });
      await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe("zh");
    } finally {
      await service.api("PATCH", "/v1/me", { locale: "en-US" });
    }
  });

  it("without a saved locale the browser's language stays", async () => {
    const { page } = await open(service.url + "/", { locale: "ja-JP" });
    await workspace(page).waitFor({ timeout: 15_000 });
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("ja");
  });
});

describe("a slow cloud", () => {
  it("a bootstrap slower than 20 s shows \"Cloud timed out — retry\", and Retry opens the workspace", async () => {
    const proxy = await startDelayProxy(service.url);
    try {
      proxy.bootstrapDelayMs = 21_000;
      const { page, log } = await open(proxy.url + "/");
      await gate(page, "loading").waitFor();
      await gate(page, "error").waitFor({ timeout: 25_000 });
      expect(await page.locator(".cb-gate-error").textContent()).toBe("Cloud timed out — retry");
      await screenshot(page, "session-cloud-timeout");
      proxy.bootstrapDelayMs = 0;
      await page.getByRole("button", { name: "Retry" }).click();
      await expect.poll(() => workspace(page).count(), { timeout: 15_000, message: log.join("\n") }).toBe(1);
    } finally {
      await proxy.close();
    }
  }, 60_000);

  it("a health probe slower than 5 s leaves the model indicator undecided for a guest", async () => {
    const modelDot = (page: Page) => page.locator('[data-indicator="model"]');
    const proxy = await startDelayProxy(service.url);
    try {
      proxy.healthDelayMs = 6000;
      const slow = await open(proxy.url + "/");
      await workspace(slow.page).waitFor({ timeout: 20_000 });
      await slow.page.waitForTimeout(1500);
      expect(await modelDot(slow.page).count()).toBe(0);
      await context?.close();

      proxy.healthDelayMs = 0;
      const quick = await open(proxy.url + "/");
      await workspace(quick.page).waitFor({ timeout: 15_000 });
      await expect.poll(() => modelDot(quick.page).count()).toBe(1);
    } finally {
      await proxy.close();
    }
  }, 60_000);
});

describe("start-up guard", () => {
  it("an entry script that never runs is reported after 2 s", async () => {
    const opened = await openPage(browser);
    context = opened.context;
    await opened.page.route(/\/assets\/index-.*\.js$/, (route) => route.abort());
    await opened.page.goto(service.url + "/");
    const box = opened.page.locator("#boot-error");
    await box.waitFor({ timeout: 5000 });
    expect(await box.locator("b").textContent()).toBe("Morvex Bot failed to start");
    const detail = await box.locator("pre").textContent();
    expect(detail).toContain("The page loaded but the entry module produced no output after 2s.");
    expect(detail).toContain(`url=${service.url}/`);
    expect(detail).toContain(`origin=${service.url}`);
  });

  it("an error after start-up shows a dismissible banner and the app stays", async () => {
    // The entry script is held back past the 2 s check, as on a very busy machine: the
    // start-up notice shows, the app mounts over it after all, and a later error is
    // still reported.
    const opened = await openPage(browser);
    context = opened.context;
    const page = opened.page;
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    await page.route(/\/assets\/index-.*\.js$/, async (route) => {
      await held;
      await route.continue();
    });
    await page.goto(service.url + "/", { waitUntil: "commit" });
    await page.locator("#boot-error").waitFor({ timeout: 15_000 });
    release();
    await workspace(page).waitFor({ timeout: 30_000 });
    expect(await page.locator("#boot-error").count()).toBe(0);
    await page.evaluate(() => setTimeout(() => Promise.reject(new Error("late <failure>")), 0));
    const banner = page.locator("#boot-error");
    await banner.waitFor();
    expect(await banner.locator("b").textContent()).toBe("Morvex Bot hit an error");
    expect(await banner.locator("pre").textContent()).toContain("late <failure>");
    await banner.getByRole("button", { name: "Dismiss" }).click();
    expect(await banner.count()).toBe(0);
    expect(await workspace(page).count()).toBe(1);
  });
});
