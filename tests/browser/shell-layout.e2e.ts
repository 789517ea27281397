// Narrow-window rules, the update banner and the workspace screenshots.
import { readFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { screenshotDir } from "../support/browser";
import {
  launchBrowser,
  openWorkspace,
  startService,
  type Service,
} from "./shellHarness";

let browser: Browser;
// The running version, as the build takes it from package.json.
const version = (
  JSON.parse(readFileSync(new URL("../../package.json", import.meta.url), "utf8")) as { version: string }
).version;
const bump = (v: string, d: number) => v.replace(/\d+$/, (n) => String(Number(n) + d));
const lastPart = Number(version.split(".").pop());

beforeAll(async () => {
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
});

const box = async (page: Page, sel: string) =>
  (await page.locator(sel).first().boundingBox())!;

describe("narrow windows", () => {
  let service: Service;
  let token: string;

  beforeAll(async () => {
    service = await startService();
    token = await service.ownerToken();
  });

  afterAll(async () => {
    await service?.stop();
  });

  it("keeps the pane beside the conversation at 1181 px and makes it a drawer at 1180 px", async () => {
    const { context, page } = await openWorkspace(browser, service, {
      token,
      width: 1181,
    });
    try {
      // The pane starts closed below 1280 px.
      expect(await page.locator(".cb-pane").count()).toBe(0);
      await page.getByRole("button", { name: "Computer pane" }).click();
      const side = await box(page, ".cb-sidebar");
      const main = await box(page, ".cb-main");
      const pane = await box(page, ".cb-pane");
      expect(side.x + side.width).toBeLessThanOrEqual(main.x + 0.5);
      expect(main.x + main.width).toBeLessThanOrEqual(pane.x + 0.5);
      expect(main.width).toBeGreaterThan(300);
      expect(
        await page.getByRole("button", { name: "Close PC" }).isVisible(),
      ).toBe(false);

      await page.setViewportSize({ width: 1180, height: 820 });
      const drawer = await box(page, ".cb-pane");
      const mainNarrow = await box(page, ".cb-main");
      expect(drawer.x).toBeLessThan(mainNarrow.x + mainNarrow.width - 1);
      expect(drawer.height).toBeGreaterThanOrEqual(819);
      expect(
        await page
          .locator(".cb-pane")
          .evaluate((el) => getComputedStyle(el).position),
      ).toBe("fixed");
      const backdrop = page.getByRole("button", { name: "Close PC" });
      expect(await backdrop.isVisible()).toBe(true);
      expect((await box(page, ".cb-sidebar")).width).toBeCloseTo(240, 0);
      await backdrop.click({ position: { x: 120, y: 400 } });
      await expect.poll(() => page.locator(".cb-pane").count()).toBe(0);
    } finally {
      await context.close();
    }
  });

  it("replaces the sidebar with the dock at 780 px", async () => {
    const { context, page } = await openWorkspace(browser, service, {
      token,
      width: 781,
    });
    try {
      expect(await page.locator(".cb-sidebar").isVisible()).toBe(true);
      expect(await page.locator(".cb-dock").isVisible()).toBe(false);
      await page.setViewportSize({ width: 780, height: 820 });
      await expect
        .poll(() => page.locator(".cb-sidebar").isVisible())
        .toBe(false);
      expect(await page.locator(".cb-statusbar").isVisible()).toBe(false);
      expect(await page.locator(".cb-dock").isVisible()).toBe(true);
      const chips = page.locator(".cb-dock__chip");
      expect(await chips.count()).toBeGreaterThan(1);
      // A chip selects its bot.
      const second = chips.nth(1);
      await second.click();
      await expect.poll(() => second.getAttribute("aria-current")).toBe("true");
    } finally {
      await context.close();
    }
  });
});

describe("update banner", () => {
  // The third part compares as a number: x.y.3 is older than x.y.23.
  const cases = [
    { offer: bump(version, lastPart > 3 ? 3 - lastPart : -1), banner: false },
    { offer: version, banner: false },
    { offer: bump(version, 1), banner: true },
  ];

  for (const c of cases) {
    it(`a manifest offering ${c.offer} ${c.banner ? "shows" : "shows no"} banner`, async () => {
      const service = await startService({ offerVersion: c.offer });
      try {
        const token = await service.ownerToken();
        const context = await browser.newContext({
          viewport: { width: 1280, height: 820 },
        });
        const page = await context.newPage();
        const manifest = page.waitForResponse((r) =>
          r.url().endsWith("/bot/desktop/latest-desktop.json"),
        );
        await page.goto(`${service.url}/?token=${encodeURIComponent(token)}`);
        await manifest;
        await page.locator(".cb-sidebar .cb-row").first().waitFor();
        await new Promise((r) => setTimeout(r, 300));
        const banner = page.locator(".cb-update-banner");
        if (c.banner) {
          await expect
            .poll(() => banner.textContent())
            .toContain(`Version ${c.offer} is available (you have ${version})`);
          const link = banner.getByRole("link", { name: "Download" });
          expect(await link.getAttribute("target")).toBe("_blank");
          // Chromium here runs on Linux: the Linux build, never the Mac one.
          const href = (await link.getAttribute("href")) ?? "";
          expect(href).toMatch(/\.tar\.gz$/);
          expect(href).not.toMatch(/\.dmg$/);
        } else {
          expect(await banner.count()).toBe(0);
        }
        // Coming back online checks again.
        const again = page.waitForRequest((r) =>
          r.url().endsWith("/bot/desktop/latest-desktop.json"),
        );
        await context.setOffline(true);
        await context.setOffline(false);
        await again;
        await context.close();
      } finally {
        await service.stop();
      }
    });
  }
});

describe("screenshots", () => {
  let service: Service;
  // MORVEX_SCREENSHOTS=docs/screenshots refreshes the README pictures.
  const out = screenshotDir();

  beforeAll(async () => {
    service = await startService();
  });

  afterAll(async () => {
    await service?.stop();
  });

  const shots = [
    { name: "workspace-light.png", width: 1280, scheme: "light" as const },
    { name: "workspace-dark.png", width: 1280, scheme: "dark" as const },
    { name: "workspace-760.png", width: 760, scheme: "light" as const },
  ];

  for (const s of shots) {
    it(`captures ${s.name}`, async () => {
      const token = await service.ownerToken();
      const { context, page } = await openWorkspace(browser, service, {
        token,
        width: s.width,
        height: 820,
        colorScheme: s.scheme,
      });
      try {
        await new Promise((r) => setTimeout(r, 800));
        await page.screenshot({ path: path.join(out, s.name) });
        expect(
          await page.evaluate(() => document.documentElement.dataset.theme),
        ).toBe(s.scheme);
      } finally {
        await context.close();
      }
    });
  }
});
