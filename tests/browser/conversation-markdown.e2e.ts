// Bot text is untrusted: hostile Markdown rendered in the real timeline must not run
// anything, and the link, image, code, table and math rules must hold. The rows are
// stored in the local service's database and read by the app like any other reply.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  launchChromium,
  openPage,
  type Browser,
  type BrowserContext,
  type Page,
} from "../support/browser";
import { startService, type RunningService } from "./conversation-support";

const MEDIA16 = "/v1/media/m_" + "a".repeat(16);
const MEDIA15 = "/v1/media/m_" + "b".repeat(15);

const XSS = [
  "<script>window.__pwned.push('script')</script>",
  "<img src=x onerror=\"window.__pwned.push('img')\">",
  "[click](javascript:window.__pwned.push('js'))",
  "[mixed](JaVaScRiPt:window.__pwned.push('mixed'))",
  "[tab](java\tscript:window.__pwned.push('tab'))",
  "[entity](&#x6a;avascript:window.__pwned.push('entity'))",
  "<javascript:window.__pwned.push('autolink')>",
  "![img](javascript:window.__pwned.push('imgjs'))",
  "![svg](data:image/svg+xml;base64,PHN2ZyBvbmxvYWQ9ImFsZXJ0KDEpIi8+)",
  "[data](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)",
  "<svg onload=\"window.__pwned.push('svg')\"><script>window.__pwned.push('svg2')</script></svg>",
  "<a href=\"javascript:window.__pwned.push('rawa')\">raw anchor</a>",
  "<iframe src=\"javascript:window.__pwned.push('iframe')\"></iframe>",
  "$$\\href{javascript:window.__pwned.push('katex')}{x}$$",
  "$$\\url{javascript:alert(1)}$$",
  "$$\\htmlData{onload=alert(1)}{x}$$",
  "$$\\includegraphics{http://127.0.0.1:9/x.png}$$",
  "$$<img src=x onerror=\"window.__pwned.push('mathimg')\">$$",
  "```x\" onmouseover=\"window.__pwned.push('lang')\n</code></pre><img src=x onerror=\"window.__pwned.push('fence')\">\n```",
  "| a | b |\n|---|---|\n| <img src=x onerror=\"window.__pwned.push('cell')\"> | [x](javascript:alert(1)) |",
  "Note[^1]\n\n[^1]: <script>window.__pwned.push('footnote')</script>",
  `![" onerror="window.__pwned.push('alt')](${MEDIA16})`,
  "[q](https://ok.example/\"onmouseover=\"window.__pwned.push('quote'))",
  "<details open ontoggle=\"window.__pwned.push('details')\">x</details>",
  '<form action="javascript:alert(1)"><button>go</button></form>',
  "<style>body{display:none}</style>",
];

const RULES = [
  { id: "r-ftp", text: "[files](ftp://host/file)" },
  { id: "r-mailto", text: "[mail](mailto:team@example.com)" },
  { id: "r-hash", text: "[top](#top)" },
  { id: "r-media15", text: `![short](${MEDIA15})` },
  { id: "r-media16", text: `![chart](${MEDIA16})` },
  { id: "r-extimg", text: "![logo](https://cdn.example/logo.png)" },
  { id: "r-code", text: "```python\nprint('hi')\n\n```" },
  { id: "r-table", text: "| a | b |\n|---|---|\n| 1 | 2 |" },
  { id: "r-math", text: "$$\\frac{1}{\\frac{}$$ and $$x^2$$ cost $5 or $6" },
  {
    id: "r-gfm",
    text: "- [x] done\n- [ ] todo\n\n~~old~~ https://auto.example",
  },
];

const messages = [
  ...XSS.map((text, i) => ({ id: `x${i}`, role: "assistant", text })),
  ...RULES.map((r) => ({ ...r, role: "assistant" })),
];

let service: RunningService;
let browser: Browser;
let context: BrowserContext;
let page: Page;
const dialogs: string[] = [];

const sqlText = (v: string) => `'${v.replaceAll("'", "''")}'`;

/** Stores the rows as assistant messages of the Research Analyst's main thread. */
function seed(): void {
  const now = Date.now();
  const rows = messages.map(
    (m, i) =>
      `(${sqlText(m.id)}, 'research-analyst', 'main', 'assistant', ${sqlText(m.text)}, 'done', '{}', ${now + i}, ${now + i})`,
  );
  service.sql(
    "INSERT INTO messages (id, bot_id, thread_id, role, text, status, data, created_at, updated_at) VALUES\n" +
      rows.join(",\n") +
      ";",
  );
}

beforeAll(async () => {
  service = await startService();
  seed();
  browser = await launchChromium();
  const opened = await openPage(browser, undefined, {
    storage: { "morvex-bot.token": service.token },
    width: 1100,
    height: 12000,
    init: "window.__pwned = [];",
  });
  ({ context, page } = opened);
  page.on("dialog", (d) => {
    dialogs.push(d.message());
    void d.dismiss();
  });
  await page.goto(service.url + "/");
  await page.locator(".cb-row[data-id='research-analyst'] .cb-row__main").click();
  await page.waitForSelector(
    "[data-message-id='r-gfm'] .cb-md:not(.cb-md-plain)",
  );
  await page.waitForSelector("[data-message-id='x0']");
});

afterAll(async () => {
  await browser?.close();
  await service?.stop();
});

const row = (id: string) => `[data-message-id='${id}']`;

describe("hostile Markdown in the timeline", () => {
  it("runs no script, even when every element is hovered and focused", async () => {
    await page.evaluate(() => {
      for (const el of Array.from(
        document.querySelectorAll(".cb-timeline *"),
      )) {
        for (const type of [
          "mouseover",
          "mouseenter",
          "focus",
          "toggle",
          "load",
          "error",
        ]) {
          el.dispatchEvent(new Event(type));
        }
      }
    });
    await page.waitForTimeout(300);
    expect(
      await page.evaluate(
        () => (window as unknown as { __pwned: string[] }).__pwned,
      ),
    ).toEqual([]);
    expect(dialogs).toEqual([]);
  });

  it("leaves no executable markup, handler or dangerous URL in the DOM", async () => {
    const found = await page.evaluate(() => {
      const bad: string[] = [];
      const root = document.querySelector(".cb-timeline")!;
      for (const el of Array.from(root.querySelectorAll("*"))) {
        const tag = el.tagName.toLowerCase();
        if (
          [
            "script",
            "iframe",
            "object",
            "embed",
            "form",
            "style",
            "details",
          ].includes(tag)
        )
          bad.push(`tag ${tag}`);
        for (const attr of Array.from(el.attributes)) {
          const v = attr.value.trim().toLowerCase();
          if (attr.name.startsWith("on")) bad.push(`${tag}[${attr.name}]`);
          if (
            ["href", "src", "xlink:href", "action"].includes(attr.name) &&
            /^(javascript|data|vbscript):/.test(v)
          ) {
            bad.push(`${tag}[${attr.name}=${v.slice(0, 30)}]`);
          }
        }
      }
      return bad;
    });
    expect(found).toEqual([]);
  });

  it("shows removed link targets as plain, non-clickable text", async () => {
    for (const id of ["x2", "x3", "x9"]) {
      expect(await page.locator(`${row(id)} .cb-md-badlink`).count()).toBe(1);
      expect(await page.locator(`${row(id)} a`).count()).toBe(0);
    }
  });
});

describe("link, image, code, table and math rules", () => {
  it("links: ftp is text, mailto stays, in-page anchors open in place, others in a new window", async () => {
    expect(
      await page.locator(`${row("r-ftp")} .cb-md-badlink`).textContent(),
    ).toBe("files");
    const mail = page.locator(`${row("r-mailto")} a`);
    expect(await mail.getAttribute("href")).toBe("mailto:team@example.com");
    expect(await mail.getAttribute("rel")).toBe("noopener noreferrer nofollow");
    expect(await mail.getAttribute("target")).toBe("_blank");
    const hash = page.locator(`${row("r-hash")} a`);
    expect(await hash.getAttribute("href")).toBe("#top");
    expect(await hash.getAttribute("target")).toBeNull();
  });

  it("images: a 16-character media path is shown inline, 15 is removed, outside images become links", async () => {
    expect(
      (await page.locator(`${row("r-media15")} .cb-md`).textContent())?.trim(),
    ).toBe("short");
    expect(
      await page.locator(`${row("r-media15")} [data-media-src]`).count(),
    ).toBe(0);
    // No such media is stored, so the element ends as the missing placeholder.
    await page.waitForSelector(`${row("r-media16")} .cb-media-missing`);
    expect(
      await page.locator(`${row("r-media16")} .cb-media-missing`).textContent(),
    ).toBe("🖼 chart");
    const ext = page.locator(`${row("r-extimg")} a`);
    expect(await ext.textContent()).toBe("🖼 logo");
    expect(await ext.getAttribute("target")).toBe("_blank");
    expect(await page.locator(`${row("r-extimg")} img`).count()).toBe(0);
  });

  it("code blocks: language bar and a Copy button that shows Copied for 1400 ms", async () => {
    await context.grantPermissions(["clipboard-read", "clipboard-write"], {
      origin: service.url,
    });
    expect(
      await page
        .locator(`${row("r-code")} .cb-md-code-bar .cb-md-code-lang`)
        .textContent(),
    ).toBe("python");
    expect(
      await page.locator(`${row("x18")} .cb-md-code-lang`).textContent(),
    ).toBe("code");
    const copy = page
      .getByRole("button", { name: "Copy code" })
      .and(page.locator(`${row("r-code")} button`));
    // The page's clock is moved by hand: the label is checked at 1399 and 1400 ms.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 60_000);
    await copy.click();
    await expect.poll(() => copy.textContent()).toBe("Copied");
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(
      "print('hi')\n",
    );
    await page.clock.runFor(1399);
    expect(await copy.textContent()).toBe("Copied");
    await page.clock.runFor(1);
    // The timer has fired; React draws the label on its own schedule.
    await expect.poll(() => copy.textContent(), { timeout: 5000 }).toBe("Copy");
    // A second press within 1.4 s counts from that press and still ends on "Copy".
    await copy.click();
    await expect.poll(() => copy.textContent()).toBe("Copied");
    await page.clock.runFor(1000);
    // The label already reads "Copied", so the press is known to have landed once the
    // clipboard holds the code again (the label is set right after that write).
    await page.evaluate(() => navigator.clipboard.writeText("-"));
    await copy.click();
    await expect
      .poll(() => page.evaluate(() => navigator.clipboard.readText()))
      .toBe("print('hi')\n");
    await page.clock.runFor(1399);
    expect(await copy.textContent()).toBe("Copied");
    await page.clock.runFor(1);
    // The timer has fired; React draws the label on its own schedule.
    await expect.poll(() => copy.textContent(), { timeout: 5000 }).toBe("Copy");
  });

  it("tables are wrapped; display math renders, bad formulas stay as source; single dollars are text", async () => {
    expect(
      await page.locator(`${row("r-table")} .cb-md-table > table`).count(),
    ).toBe(1);
    expect(await page.locator(`${row("r-math")} .katex-display`).count()).toBe(
      1,
    );
    expect(await page.locator(`${row("r-math")} .katex-error`).count()).toBe(1);
    expect(
      await page.locator(`${row("r-math")} .cb-md`).textContent(),
    ).toContain("cost $5 or $6");
    expect(
      await page.locator(`${row("r-gfm")} input[type=checkbox]`).count(),
    ).toBe(2);
    expect(await page.locator(`${row("r-gfm")} s`).count()).toBe(1);
    expect(
      await page
        .locator(`${row("r-gfm")} a[href='https://auto.example']`)
        .count(),
    ).toBe(1);
  });
});
