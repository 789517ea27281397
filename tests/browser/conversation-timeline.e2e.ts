// Timeline behaviour that needs exact message lists: scroll pinning and the unseen
// count, the mention menu, the fallback notice, long-text folding and the raw-API-error
// box. The column runs in a page of its own with an in-page service stand-in.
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
  it("'@' lists the first 8 items, arrows wrap, Escape removes the '@'", async () => {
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
    expect(await input.inputValue()).toBe("Ask ");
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

  it("a stop after deltas keeps the partial reply marked Stopped", async () => {
    const page = await open({
      count: 2,
      reply: Array.from({ length: 40 }, (_, i) => `part${i} `),
      replyDelayMs: 60,
    });
    await page.locator(".cb-composer-input").fill("long one");
    await page.locator(".cb-composer-input").press("Enter");
    await page.locator("[data-message-id='streaming']").waitFor();
    await page.waitForTimeout(200);
    // The local message shows until the reload that follows the stop replaces the list.
    await page.evaluate(() => {
      const w = window as unknown as { __stopped: string[] };
      w.__stopped = [];
      new MutationObserver(() => {
        const el = document.querySelector(
          "[data-message-id^='local-stop-'] .cb-md:not(.cb-md-plain) em",
        );
        if (el && !w.__stopped.length)
          w.__stopped.push(
            (el.closest("[data-message-id]")!.textContent ?? "").trim(),
            el.textContent ?? "",
          );
      }).observe(document.body, {
        subtree: true,
        childList: true,
        characterData: true,
      });
    });
    await page.getByRole("button", { name: "Stop generating" }).click();
    await page.waitForFunction(
      () => (window as unknown as { __stopped: string[] }).__stopped.length > 0,
    );
    const [text, em] = await page.evaluate(
      () => (window as unknown as { __stopped: string[] }).__stopped,
    );
    expect(text).toMatch(/^part0 part1 [\s\S]*Stopped$/);
    expect(em).toBe("Stopped");
    expect(
      await page.evaluate(
        () =>
          (window as unknown as { __fixture: { stops: number } }).__fixture
            .stops,
      ),
    ).toBe(1);
    await page.close();
  });
});

describe("a room turn", () => {
  it("shows the speaking bot's live text, then its message; sends while it runs are dropped", async () => {
    const page = await open({
      count: 2,
      botId: "room-ops",
      reply: ["Drafting ", "the ", "launch ", "note ", "now."],
      replyDelayMs: 120,
    });
    const input = page.locator(".cb-composer-input");
    await input.fill("Who writes the launch note?");
    await input.press("Enter");
    const live = page.locator("[data-message-id='streaming']");
    await live.waitFor();
    expect(await live.locator(".cb-speaker").textContent()).toBe("Quill");
    await input.fill("Another one");
    await input.press("Enter");
    await page
      .locator(".cb-timeline", { hasText: "Drafting the launch note now." })
      .waitFor();
    await expect.poll(() => live.count()).toBe(0);
    const sent = await page.evaluate(
      () =>
        (window as unknown as { __fixture: { sent: { text: string }[] } })
          .__fixture.sent,
    );
    expect(sent.map((s) => s.text)).toEqual(["Who writes the launch note?"]);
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
