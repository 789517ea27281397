// The desktop side of sign-in, run in Chromium with a stand-in for the host:
// its bridge carries every API call to the real local service with the page's
// own fetch (no cookies, like the host), records what it opens in the system
// browser, and hands over launch deep links. The real window is covered by
// tests/desktop.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { collectConsole, launchChromium, openPage, screenshot, type Browser, type BrowserContext, type Page } from "../support/browser";
import { startService, type RunningService } from "./sessionSupport";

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

function standInHost(launchUrls: string[] = []): string {
  return `
  (() => {
    const state = JSON.parse(sessionStorage.getItem("host-state") || '{"calls":[],"opened":[]}');
    const save = () => sessionStorage.setItem("host-state", JSON.stringify(state));
    window.__host = state;
    const launch = sessionStorage.getItem("host-launched") ? [] : ${JSON.stringify(launchUrls)};
    sessionStorage.setItem("host-launched", "1");
    window.__MORVEX_HOST_INTERNALS__ = {
      invoke: async (cmd, args) => {
        if (cmd !== "direct_cloud_fetch") throw "unknown command: " + cmd;
        const r = args.request;
        state.calls.push(r.method + " " + new URL(r.url).pathname);
        save();
        const res = await fetch(r.url, {
          method: r.method,
          headers: r.headers,
          body: r.data ? new Uint8Array(r.data) : undefined,
          credentials: "omit",
        });
        return {
          status: res.status,
          statusText: res.statusText,
          url: res.url,
          headers: [...res.headers],
          body: Array.from(new Uint8Array(await res.arrayBuffer())),
        };
      },
    };
    window.__MORVEX_HOST__ = {
      shell: { open: async (url) => { state.opened.push(url); save(); } },
      deepLink: {
        getCurrent: async () => launch,
        onOpenUrl: async (handler) => { window.__deliverDeepLink = handler; return () => {}; },
      },
    };
  })();`;
}

async function open(launchUrls: string[] = []) {
  const opened = await openPage(browser, undefined, { init: standInHost(launchUrls) });
  context = opened.context;
  const log = collectConsole(opened.page);
  await opened.page.goto(service.url + "/");
  return { page: opened.page, log };
}

const hostState = (page: Page) => page.evaluate(() => (window as unknown as { __host: { calls: string[]; opened: string[] } }).__host);
const workspace = (page: Page) => page.locator(".cb-shell");
const desktopGate = (page: Page) => page.locator('[data-gate="login"][data-form="desktop"]');

describe("desktop sign-in with a stand-in host", () => {
  it("a first start shows the desktop gate, creates no guest, and sends every call through the bridge", async () => {
    const { page } = await open();
    await desktopGate(page).waitFor({ timeout: 15_000 });
    const { calls } = await hostState(page);
    expect(calls).toContain("GET /v1/me");
    expect(calls).toContain("GET /v1/bootstrap");
    expect(calls.filter((c) => c.includes("/v1/auth/"))).toEqual([]);
    expect(await page.evaluate(() => localStorage.getItem("morvex-bot.token"))).toBeNull();
    await page.getByText("Browser did not return?").click();
    await screenshot(page, "session-desktop-sign-in");
  });

  it("\"Sign in with Morvex\" opens the native start address in the system browser", async () => {
    const { page } = await open();
    await desktopGate(page).waitFor({ timeout: 15_000 });
    await page.getByRole("button", { name: "Sign in with Morvex" }).click();
    await expect.poll(async () => (await hostState(page)).opened).toEqual([
      `${service.url}/v1/auth/native-start?scheme=morvex-bot&platform=desktop`,
    ]);
  });

  it("a pasted token signs in; a rejected one leaves the gate as it is", async () => {
    const { page, log } = await open();
    await desktopGate(page).waitFor({ timeout: 15_000 });
    await page.getByText("Browser did not return?").click();
    const field = page.getByPlaceholder("session token");
    await field.fill("   ");
    await page.getByRole("button", { name: "Connect" }).click();
    await field.fill("wrong-token");
    await field.press("Enter");
    await page.waitForTimeout(1000);
    expect(await desktopGate(page).count()).toBe(1);
    await field.fill(`  ${await service.ownerToken()}  `);
    await page.getByRole("button", { name: "Connect" }).click();
    await expect.poll(() => workspace(page).count(), { timeout: 15_000, message: log.join("\n") }).toBe(1);
    const tokenCalls = (await hostState(page)).calls.filter((c) => c === "POST /v1/auth/token");
    expect(tokenCalls).toHaveLength(2);
  });

  it("a launch deep link signs in, and a later one reloads the page with its token", async () => {
    const token = await service.ownerToken();
    const { page, log } = await open([`morvex-bot://auth?token=${encodeURIComponent(token)}`]);
    await expect.poll(() => workspace(page).count(), { timeout: 15_000, message: log.join("\n") }).toBe(1);
    expect(new URL(page.url()).search).toBe("");
    expect((await hostState(page)).calls).toContain("POST /v1/auth/token");

    const reloaded = page.waitForEvent("load");
    await page.evaluate(
      (t) => (window as unknown as { __deliverDeepLink: (u: string[]) => void }).__deliverDeepLink([`morvex-bot://auth?token=${t}`]),
      encodeURIComponent(token),
    );
    await reloaded;
    await workspace(page).waitFor({ timeout: 15_000 });
    expect(new URL(page.url()).search).toBe("");
    const calls = (await hostState(page)).calls.filter((c) => c === "POST /v1/auth/token");
    expect(calls).toHaveLength(2);
  });
});
