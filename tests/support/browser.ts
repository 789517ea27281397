// Headless Chromium for the browser suites: Debian's /usr/bin/chromium driven
// by playwright-core, with a fresh profile per launch.
//
//   launchChromium(options?)          → Browser. Options: `args` (extra flags),
//                                        `headless` (default true). Close it with
//                                        `browser.close()` in afterAll.
//   openPage(browser, url?, options?) → { context, page }, a fresh context each
//                                        time (own storage and cookies).
//                                        Options: `width`/`height` (1280×800),
//                                        `locale` ("en-US"), `colorScheme`,
//                                        `storage` (local-storage entries set
//                                        before any page script), `init`
//                                        (a script run before the page's own),
//                                        `waitUntil` ("load").
//   screenshot(page, name)            → path of a PNG in $MORVEX_SCREENSHOTS
//                                        (default <tmp>/morvex-screenshots).
//   collectConsole(page)              → a live list of "type: text" console
//                                        lines and page errors, for failure messages.
//
// Set CHROMIUM to use another binary.
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";

export type { Browser, BrowserContext, Page };

export const CHROMIUM_FLAGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export interface LaunchOptions {
  args?: string[];
  headless?: boolean;
}

/** Playwright gives every launch its own fresh profile folder (it refuses --user-data-dir). */
export async function launchChromium(options: LaunchOptions = {}): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: options.headless ?? true,
    args: [...CHROMIUM_FLAGS, ...(options.args ?? [])],
  });
}

export interface PageOptions {
  width?: number;
  height?: number;
  locale?: string;
  colorScheme?: "light" | "dark" | "no-preference";
  storage?: Record<string, string>;
  init?: string;
  /** A fresh profile: the first-run welcome shows (otherwise it counts as done). */
  firstRun?: boolean;
  waitUntil?: "load" | "domcontentloaded" | "networkidle" | "commit";
}

export async function openPage(
  browser: Browser,
  url?: string,
  options: PageOptions = {},
): Promise<{ context: BrowserContext; page: Page }> {
  const context = await browser.newContext({
    viewport: { width: options.width ?? 1280, height: options.height ?? 800 },
    locale: options.locale ?? "en-US",
    colorScheme: options.colorScheme ?? "light",
  });
  if (!options.firstRun) {
    await context.addInitScript(() => {
      try {
        if (location.protocol !== "about:" && !localStorage.getItem("morvex-bot.onboarded")) {
          localStorage.setItem("morvex-bot.onboarded", "1");
        }
      } catch {
        // storage not available on this document
      }
    });
  }
  if (options.storage && Object.keys(options.storage).length > 0) {
    await context.addInitScript((entries: Record<string, string>) => {
      // Once per tab and origin, so reloads see what the app stored since.
      try {
        if (location.protocol === "about:" || sessionStorage.getItem("morvex-test.seeded")) return;
        sessionStorage.setItem("morvex-test.seeded", "1");
        for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
      } catch {
        // storage not available on this document
      }
    }, options.storage);
  }
  if (options.init) await context.addInitScript({ content: options.init });
  const page = await context.newPage();
  if (url) await page.goto(url, { waitUntil: options.waitUntil ?? "load" });
  return { context, page };
}

export function screenshotDir(): string {
  const dir = process.env.MORVEX_SCREENSHOTS ?? path.join(tmpdir(), "morvex-screenshots");
  mkdirSync(dir, { recursive: true });
  return dir;
}

export async function screenshot(page: Page, name: string): Promise<string> {
  const file = path.join(screenshotDir(), `${name.replace(/[^a-z0-9._-]+/gi, "-")}.png`);
  await page.screenshot({ path: file, fullPage: true });
  return file;
}

export function collectConsole(page: Page): string[] {
  const lines: string[] = [];
  page.on("console", (m) => lines.push(`${m.type()}: ${m.text()}`));
  page.on("pageerror", (e) => lines.push(`pageerror: ${e.message}`));
  return lines;
}
