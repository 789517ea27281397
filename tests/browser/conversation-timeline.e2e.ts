// Timeline behaviour that needs exact message lists or replies the local service does
// not make: scroll pinning and the unseen count, the mention menu, the fallback notice,
// long-text folding and the raw-API-error box. The column runs in a page of its own
// with an in-page stand-in; stopping and room turns are checked against the real
// service in conversation-turns.e2e.ts.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { BrowserContext, Page } from "playwright-core";
// @ts-expect-error -- plain JS helper shared with the benchmark
import {
  launch,
  serveHarness,
  buildHarness,
} from "../../bench/timeline/lib.mjs";

let server: { url: string; close(): Promise<void> };
let browser: { context: BrowserContext; close(): Promise<void> };

async function open(cfg: Record<string, unknown>): Promise<Page> {
  const page = await browser.context.newPage();
  await page.addInitScript((c) => {
    (window as unknown as { __HARNESS__: unknown }).__HARNESS__ = c;
  }, cfg);
  await page.goto(server.url);
  await page.locator(".cb-composer-input").waitFor();
  return page;
}

beforeAll(async () => {
  buildHarness();
  server = await serveHarness();
  browser = await launch();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

describe("scrolling", () => {
  it("scrolling up stops following; new messages count on Scroll to latest, which pins again", async () => {
    const page = await open({ count: 60, botId: "room-ops" });
    const timeline = page.locator(".cb-timeline");
    const atBottom = () =>
      timeline.evaluate(
        (el) => el.scrollHeight - el.scrollTop - el.clientHeight <= 10,
      );
    // Opening lands at the bottom once rows are measured and the Markdown is drawn.
    await expect.poll(atBottom, { timeout: 3000 }).toBe(true);
    await page.waitForTimeout(300);
    expect(await atBottom()).toBe(true);
    expect(
      await page.getByRole("button", { name: "Scroll to latest" }).count(),
    ).toBe(0);

    await timeline.evaluate((el) => el.scrollBy(0, -400));
    const button = page.getByRole("button", { name: "Scroll to latest" });
    await button.waitFor();
    expect(await page.locator(".cb-scroll-unseen").count()).toBe(0);

    // Two messages arrive; the room's poll picks them up within 4 s.
    await page.evaluate(() => {
      const f = (window as unknown as { __fixture: { messages: unknown[] } })
        .__fixture;
      f.messages.push(
        { id: "new-1", role: "assistant", text: "First new" },
        { id: "new-2", role: "assistant", text: "Second new" },
      );
    });
    await expect
      .poll(() => page.locator(".cb-scroll-unseen").textContent(), {
        timeout: 8000,
      })
      .toBe("2");
    expect(await atBottom()).toBe(false);

    await button.click();
    await expect.poll(atBottom).toBe(true);
    await expect.poll(() => button.count()).toBe(0);
    await page.close();
  });
});

describe("the mention and command menus", () => {
  it("'@' lists the first 8 items, arrows wrap, Escape closes the menu and keeps the '@'", async () => {
    const plugins = Array.from({ length: 8 }, (_, i) => ({
      id: `p${i}`,
      name: `Plugin ${i}`,
    }));
    const page = await open({ count: 2, plugins });
    const input = page.locator(".cb-composer-input");
    await input.fill("Ask @");
    const items = page.locator(".cb-compose-menu [role=option]");
    expect(await items.count()).toBe(8);
    expect(await items.nth(0).getAttribute("aria-selected")).toBe("true");
    await input.press("ArrowUp");
    expect(await items.nth(7).getAttribute("aria-selected")).toBe("true");
    await input.press("ArrowDown");
    expect(await items.nth(0).getAttribute("aria-selected")).toBe("true");
    await input.press("Escape");
    expect(await input.inputValue()).toBe("Ask @");
    expect(await items.count()).toBe(0);

    await input.fill("Ask @quil");
    expect(await items.allTextContents()).toEqual(["botQuillWriter"]);
    await input.press("Tab");
    expect(await input.inputValue()).toBe("Ask @Quill ");

    await input.fill("/b");
    await input.press("Enter");
    expect(await input.inputValue()).toBe("/bg ");
    await page.close();
  });
});

describe("turn results", () => {
  it("a reply from a fallback model shows the notice", async () => {
    const page = await open({
      count: 2,
      fallback: { from: ["morvex-2.1-pro"], model: "morvex-2.1-fast" },
      replyDelayMs: 5,
    });
    await page.locator(".cb-composer-input").fill("hello");
    await page.locator(".cb-composer-input").press("Enter");
    await page.locator(".harness-notice").waitFor();
    expect(await page.locator(".harness-notice").textContent()).toBe(
      "morvex-2.1-pro did not answer — this reply came from morvex-2.1-fast.",
    );
    await page.close();
  });
});

describe("text bubbles", () => {
  it("long texts fold with 'more' and unfold to 'Collapse'; raw API errors get the error box", async () => {
    const long = "word ".repeat(100).trim();
    const page = await open({
      messages: [
        { id: "long", role: "assistant", text: long },
        {
          id: "err",
          role: "assistant",
          text: '{"error":"quota exceeded","code":429}',
        },
        { id: "rep1", role: "assistant", text: "Same" },
        { id: "rep2", role: "assistant", text: "Same" },
      ],
    });
    const more = page.locator("[data-message-id='long'] .cb-more-btn");
    const shown = await page
      .locator("[data-message-id='long'] .cb-md")
      .textContent();
    expect(await more.textContent()).toBe(
      `more (${long.length - (shown ?? "").trim().length})`,
    );
    await more.click();
    expect(await more.textContent()).toBe("Collapse");
    expect(
      (
        await page.locator("[data-message-id='long'] .cb-md").textContent()
      )?.trim(),
    ).toBe(long);

    const err = page.locator("[data-message-id='err'] .cb-api-error");
    expect(await err.locator(".cb-api-error-label").textContent()).toBe(
      "The API returned an error",
    );
    expect(await err.locator(".cb-api-error-summary").textContent()).toBe(
      "quota exceeded",
    );
    await err.getByRole("button", { name: "Details" }).click();
    expect(await err.locator("pre").textContent()).toContain('"code":429');
    expect(await err.getByRole("button", { name: "Hide" }).count()).toBe(1);

    expect(await page.locator("[data-message-id='rep2']").count()).toBe(0);
    expect(
      await page.locator("[data-message-id='rep1'] .cb-folded").textContent(),
    ).toBe("1 more identical replies folded");
    await page.close();
  });
});
