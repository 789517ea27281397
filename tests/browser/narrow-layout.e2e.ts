// The chat header and the composer in a phone-sized window (420 px), in English and
// Chinese, against the local service: the review count stays one line inside the
// header, the bot's name keeps a gap from the header's top edge, and the composer's
// placeholder is shown whole.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  launchChromium,
  openPage,
  screenshot,
  type Browser,
  type Page,
} from "../support/browser";
import { startService, type RunningService } from "./conversation-support";

let service: RunningService;
let browser: Browser;

const WIDTH = 420;
const HEIGHT = 820;

async function open(locale: string): Promise<Page> {
  const { page } = await openPage(browser, undefined, {
    storage: { "morvex-bot.token": service.token },
    locale,
    width: WIDTH,
    height: HEIGHT,
  });
  await page.goto(service.url + "/");
  await page.locator(".cb-composer-input").waitFor();
  return page;
}

async function sendAndWait(page: Page, text: string): Promise<void> {
  const box = page.locator(".cb-composer-input");
  await box.fill(text);
  await box.press("Enter");
  await page.waitForFunction(
    () => !document.querySelector(".cb-composer .cb-stop"),
    undefined,
    { timeout: 30000 },
  );
}

interface Measured {
  header: DOMRect;
  pill: {
    box: DOMRect;
    lines: number;
    scrollWidth: number;
    clientWidth: number;
    scrollHeight: number;
    clientHeight: number;
  } | null;
  placeholder: string;
  name: DOMRect;
  input: {
    scrollWidth: number;
    clientWidth: number;
    scrollHeight: number;
    clientHeight: number;
    textHeight: number;
    placeholderHeight: number;
  };
}

/** Boxes of the header parts, and the placeholder's drawn width against the field's room. */
async function measure(page: Page): Promise<Measured> {
  return page.evaluate(() => {
    const box = (sel: string) => {
      const el = document.querySelector(sel);
      if (!el) throw new Error(`missing ${sel}`);
      return el;
    };
    const pillOf = (pill: HTMLElement | null) => {
      if (!pill) return null;
      // Lines the count's text is set on: the distinct tops of its text boxes.
      const range = document.createRange();
      range.selectNodeContents(pill);
      const tops = new Set(
        [...range.getClientRects()].map((r) => Math.round(r.top)),
      );
      return {
        box: pill.getBoundingClientRect().toJSON(),
        lines: tops.size,
        scrollWidth: pill.scrollWidth,
        clientWidth: pill.clientWidth,
        scrollHeight: pill.scrollHeight,
        clientHeight: pill.clientHeight,
      };
    };
    const area = box(".cb-composer-input") as HTMLTextAreaElement;
    // The placeholder's text set in the field's own font and line height, wrapped
    // at the room the field leaves for text (its size less its padding).
    const style = getComputedStyle(area);
    const padX = parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
    const padY = parseFloat(style.paddingTop) + parseFloat(style.paddingBottom);
    const probe = document.createElement("div");
    probe.textContent = area.placeholder;
    probe.style.font = style.font;
    probe.style.lineHeight = style.lineHeight;
    probe.style.letterSpacing = style.letterSpacing;
    probe.style.whiteSpace = "pre-wrap";
    probe.style.overflowWrap = "break-word";
    probe.style.width = `${area.clientWidth - padX}px`;
    probe.style.position = "absolute";
    probe.style.visibility = "hidden";
    document.body.appendChild(probe);
    const placeholderHeight = probe.getBoundingClientRect().height;
    probe.remove();
    return {
      header: box(".cb-chat-header").getBoundingClientRect().toJSON(),
      pill: pillOf(
        document.querySelector<HTMLElement>(".cb-chat-header .cb-pill.is-warn"),
      ),
      placeholder: area.placeholder,
      name: box(".cb-chat-name").getBoundingClientRect().toJSON(),
      input: {
        scrollWidth: area.scrollWidth,
        clientWidth: area.clientWidth,
        scrollHeight: area.scrollHeight,
        clientHeight: area.clientHeight,
        textHeight: area.clientHeight - padY,
        placeholderHeight,
      },
    };
  });
}

beforeAll(async () => {
  service = await startService({ turnStepMs: 20 });
  browser = await launchChromium();
  // Two pending approvals for the bot that opens first, so its header reads "2 to review".
  const page = await open("en-US");
  await sendAndWait(page, "Please check this #approval");
  await sendAndWait(page, "And this one #approval");
  await page.context().close();
});

afterAll(async () => {
  await browser?.close();
  await service?.stop();
});

describe("a 420 px window", () => {
  it.each([
    ["en-US", /^2 to review$/, "Research Analyst"],
    ["zh-CN", /^2 项待审$/, "调研分析师"],
  ])("%s: header and composer fit", async (locale, reviewText, other) => {
    const page = await open(locale);
    const pill = page.locator(".cb-chat-header .cb-pill.is-warn");
    await expect
      .poll(() => pill.textContent(), { timeout: 15000 })
      .toMatch(reviewText);
    await screenshot(page, `narrow-420-${locale}`);
    let m = await measure(page);
    if (!m.pill) throw new Error("no review count in the header");

    // The count is set on one line, and nothing of its text runs past the pill...
    expect(m.pill.lines).toBe(1);
    expect(m.pill.scrollWidth).toBeLessThanOrEqual(m.pill.clientWidth);
    expect(m.pill.scrollHeight).toBeLessThanOrEqual(m.pill.clientHeight);
    // ...and the pill lies wholly inside the header.
    expect(m.pill.box.left).toBeGreaterThanOrEqual(m.header.left);
    expect(m.pill.box.right).toBeLessThanOrEqual(m.header.right);
    expect(m.pill.box.top).toBeGreaterThanOrEqual(m.header.top);
    expect(m.pill.box.bottom).toBeLessThanOrEqual(m.header.bottom);
    expectTitleAndField(m);

    // A bot with a longer placeholder ("Message Research Analyst · …").
    await page.locator(".cb-dock__chip", { hasText: other }).click();
    await page.locator(".cb-chat-name", { hasText: other }).waitFor();
    await screenshot(page, `narrow-420-${locale}-other-bot`);
    m = await measure(page);
    expect(m.placeholder).toContain(other);
    expectTitleAndField(m);

    // Narrowed from a wider window, the empty field fits its placeholder again.
    // The chat is opened at 760 px (one line of placeholder), then the window narrows.
    await page.setViewportSize({ width: 760, height: HEIGHT });
    await page.waitForFunction(() => innerWidth === 760);
    await page.locator(".cb-dock__chip").first().click();
    await page.locator(".cb-chat-name", { hasNotText: other }).waitFor();
    await page.locator(".cb-dock__chip", { hasText: other }).click();
    await page.locator(".cb-chat-name", { hasText: other }).waitFor();
    await page.setViewportSize({ width: WIDTH, height: HEIGHT });
    await page.waitForFunction((w) => innerWidth === w, WIDTH);
    await expect
      .poll(
        async () => {
          const n = await measure(page);
          return n.input.placeholderHeight <= n.input.textHeight + 1;
        },
        { timeout: 5000 },
      )
      .toBe(true);
    await screenshot(page, `narrow-420-${locale}-after-resize`);
    expectTitleAndField(await measure(page));

    await page.context().close();
  });
});

function expectTitleAndField(m: Measured): void {
  // The bot's name keeps a gap from the header's top edge and stays inside it.
  expect(m.name.top - m.header.top).toBeGreaterThan(0);
  expect(m.name.bottom).toBeLessThanOrEqual(m.header.bottom);
  expect(m.name.width).toBeGreaterThan(0);
  // The composer's placeholder is shown whole: a long one wraps and the empty field
  // is as tall as its lines.
  expect(m.input.scrollWidth).toBeLessThanOrEqual(m.input.clientWidth);
  expect(m.input.scrollHeight).toBeLessThanOrEqual(m.input.clientHeight);
  expect(m.input.placeholderHeight).toBeLessThanOrEqual(m.input.textHeight + 1);
}
