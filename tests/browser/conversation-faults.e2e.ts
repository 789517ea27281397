// Faults found by using the app as a new user, each checked in the real app against
// the local service: reloads mid-reply, drafts per chat, long and odd file names,
// reply quotes, stopped replies, other tabs, background tasks, popups, upload limits,
// search, Chinese texts, "Save as play" and the mention menu.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import {
  collectConsole,
  launchChromium,
  openPage,
  screenshot,
  type Browser,
  type Page,
} from "../support/browser";
import { startService, type RunningService } from "./conversation-support";

let service: RunningService;
let browser: Browser;
let page: Page;
let logs: string[] = [];

const input = (p: Page = page) => p.locator(".cb-composer-input");

async function open(
  options: { locale?: string; width?: number; height?: number } = {},
): Promise<Page> {
  const opened = await openPage(browser, undefined, {
    storage: { "morvex-bot.token": service.token },
    locale: options.locale,
    width: options.width,
    height: options.height,
  });
  logs = collectConsole(opened.page);
  await opened.page.goto(service.url + "/");
  await input(opened.page).waitFor();
  return opened.page;
}

async function send(text: string, p: Page = page): Promise<void> {
  await input(p).fill(text);
  await input(p).press("Enter");
}

async function idle(p: Page = page): Promise<void> {
  await p.waitForFunction(
    () => !document.querySelector(".cb-composer .cb-stop"),
    undefined,
    { timeout: 30000 },
  );
}

const BOT_IDS: Record<string, string> = {
  "Chief of Staff": "chief-of-staff",
  "Research Analyst": "research-analyst",
  "Ops Engineer": "ops-engineer",
};

async function selectBot(name: string, p: Page = page): Promise<void> {
  await p.locator(`.cb-row[data-id='${BOT_IDS[name]}'] .cb-row__main`).click();
  await p.locator(`.cb-chat-name:has-text("${name}")`).waitFor();
}

const file = (name: string, bytes = 16) => ({
  name,
  mimeType: "text/plain",
  buffer: Buffer.alloc(bytes, 120),
});

beforeAll(async () => {
  service = await startService({ turnStepMs: 120, maxBody: 2 * 1024 * 1024 });
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await service?.stop();
});

beforeEach(async () => {
  await page?.context().close();
  page = await open();
});

describe("attachments", () => {
  it("a 200-character name truncates with the full name as tooltip; × stays reachable; a quote in a name is kept", async () => {
    const long = `${"q".repeat(196)}.txt`;
    const odd = `quote'"name.txt`;
    const picker = page.locator("[data-testid='composer-file-input']");
    await picker.setInputFiles([file(long), file(odd)]);
    const chips = page.locator(".cb-pending-chip");
    await expect.poll(() => chips.count(), { message: logs.join("\n") }).toBe(2);
    const composer = await page.locator(".cb-composer").boundingBox();
    for (const chip of await chips.all()) {
      const box = (await chip.boundingBox())!;
      expect(box.x + box.width).toBeLessThanOrEqual(composer!.x + composer!.width);
      const remove = (await chip.locator("button").boundingBox())!;
      expect(remove.x + remove.width).toBeLessThanOrEqual(
        composer!.x + composer!.width,
      );
    }
    expect(await chips.first().getAttribute("title")).toBe(long);
    expect(await chips.nth(1).textContent()).toContain(odd);
    await screenshot(page, "conversation-long-file-name-composer");
    await send("two files");
    await idle();
    const sent = page.locator(".cb-msg-row.is-user").last();
    await expect
      .poll(() => sent.locator(".cb-attachment").count())
      .toBe(2);
    const names = sent.locator(".cb-attachment-name");
    expect(await names.first().getAttribute("title")).toBe(long);
    expect(await names.nth(1).textContent()).toBe(odd);
    const row = (await sent.boundingBox())!;
    for (const a of await sent.locator(".cb-attachment").all()) {
      const box = (await a.boundingBox())!;
      expect(box.x).toBeGreaterThanOrEqual(row.x - 1);
      expect(box.x + box.width).toBeLessThanOrEqual(row.x + row.width + 1);
    }
    await screenshot(page, "conversation-long-file-name-sent");
  });
});

type Stored = { id: string; role: string; text: string; status?: string };
async function stored(botId: string): Promise<Stored[]> {
  return (
    await service.api<{ messages: Stored[] }>("GET", `/v1/bots/${botId}`)
  ).messages;
}

describe("reload while a reply streams", () => {
  it("shows the stored reply once the service has it, and the right state", async () => {
    await send("Draft the quarterly plan #slow");
    await page.locator("[data-message-id='streaming']").waitFor({ timeout: 15000 });
    await page.reload();
    await input().waitFor();
    // The service finishes the turn on its own; the page follows without a reload.
    await expect
      .poll(async () => (await stored("chief-of-staff")).at(-1)?.status, {
        timeout: 30000,
      })
      .toBe("done");
    const reply = (await stored("chief-of-staff")).at(-1)!;
    const row = page.locator(`[data-message-id='${reply.id}']`);
    await expect
      .poll(async () => (await row.locator(".cb-bubble").textContent()) ?? "", {
        timeout: 12000,
      })
      .toContain(reply.text.slice(0, 40));
    await expect
      .poll(async () => page.locator(".cb-chat-title").textContent(), {
        timeout: 12000,
      })
      .not.toContain("Replying");
    await screenshot(page, "conversation-reloaded-mid-reply");
  });
});

describe("drafts per chat", () => {
  it("keeps the typed text, the reply quote and the files of each chat", async () => {
    await selectBot("Research Analyst");
    await send("What changed in the market?");
    await idle();
    const reply = page.locator(".cb-msg-row.is-other").last();
    await reply.hover();
    await reply.getByRole("button", { name: "Reply", exact: true }).click();
    await input().fill("and what about Asia?");
    await page
      .locator("[data-testid='composer-file-input']")
      .setInputFiles([file("notes.txt")]);
    await expect.poll(() => page.locator(".cb-pending-chip").count()).toBe(1);
    await selectBot("Ops Engineer");
    expect(await input().inputValue()).toBe("");
    expect(await page.locator(".cb-pending-chip").count()).toBe(0);
    expect(await page.locator(".cb-composer .cb-quote").count()).toBe(0);
    await input().fill("restart the worker");
    await selectBot("Research Analyst");
    expect(await input().inputValue()).toBe("and what about Asia?");
    expect(await page.locator(".cb-pending-chip").textContent()).toContain(
      "notes.txt",
    );
    expect(await page.locator(".cb-composer .cb-quote").textContent()).toContain(
      "Reply:",
    );
    await selectBot("Ops Engineer");
    expect(await input().inputValue()).toBe("restart the worker");
  });
});

describe("reply quotes", () => {
  it("shows the quote as a quote and the question in full", async () => {
    await selectBot("Research Analyst");
    await send("Give me a long overview of the options");
    await idle();
    const reply = page.locator(".cb-msg-row.is-other").last();
    await reply.hover();
    await reply.getByRole("button", { name: "Reply", exact: true }).click();
    const question =
      "Which of these would you pick for a team of five, and why would it beat the others?";
    await send(question);
    await idle();
    const mine = page.locator(".cb-msg-row.is-user").last();
    await expect.poll(() => mine.locator(".cb-bubble-quote").count()).toBe(1);
    expect(await mine.locator(".cb-plain").textContent()).toBe(question);
    expect(await mine.locator(".cb-more-btn").count()).toBe(0);
    expect(await mine.locator(".cb-plain").textContent()).not.toContain("> ");
    await screenshot(page, "conversation-reply-quote");
  });
});

describe("a stopped reply", () => {
  it("shows its partial text once", async () => {
    await selectBot("Research Analyst");
    await send("Write a detailed report #slow");
    const live = page.locator("[data-message-id='streaming']");
    await live.waitFor({ timeout: 15000 });
    await page.waitForTimeout(600);
    await page.getByRole("button", { name: "Stop generating" }).click();
    await idle();
    await expect
      .poll(async () => (await stored("research-analyst")).at(-1)?.status, {
        timeout: 10000,
      })
      .toBe("stopped");
    const reply = (await stored("research-analyst")).at(-1)!;
    const row = page.locator(`[data-message-id='${reply.id}']`);
    await row.waitFor({ timeout: 10000 });
    await expect
      .poll(() => page.locator("[data-message-id^='local-stop-']").count(), {
        timeout: 5000,
      })
      .toBe(0);
    const snippet = reply.text.trim().split("\n")[0].trim();
    const count = (s: string) => s.split(snippet).length - 1;
    // The stopped row shows the partial text once (not in the card and again below it).
    // Polled: on a busy machine the stored row may still be settling when it appears.
    expect(snippet.length).toBeGreaterThan(0);
    await expect
      .poll(async () => count((await row.textContent()) ?? ""), {
        timeout: 10000,
      })
      .toBe(1);
    expect(await row.textContent()).toContain("Stopped");
  });
});

describe("another tab", () => {
  it("shows a message sent from the first tab", async () => {
    const second = await open();
    await selectBot("Ops Engineer", second);
    await selectBot("Ops Engineer");
    await send("Check the disk space on the build box");
    await idle();
    await expect
      .poll(
        async () => (await second.locator(".cb-timeline").textContent()) ?? "",
        { timeout: 15000 },
      )
      .toContain("Check the disk space on the build box");
    await second.context().close();
  });
});

describe("a background task", () => {
  it("shows its progress and its result in the conversation", async () => {
    await selectBot("Research Analyst");
    await send("/bg Compile the vendor list");
    await idle();
    // The card layer draws the task under its acknowledgement; opened, it follows the task.
    const card = page.locator(".cb-worker-card").last();
    await card.waitFor({ timeout: 15000 });
    expect(await card.textContent()).toContain("Compile the vendor list");
    await card.getByRole("button", { name: /View progress/ }).click();
    await expect
      .poll(async () => card.locator(".cb-worker-steps li").count(), {
        timeout: 20000,
      })
      .toBeGreaterThan(1);
    await expect
      .poll(async () => card.locator(".cb-worker-status").getAttribute("class"), {
        timeout: 30000,
      })
      .toContain("is-done");
    expect(await card.locator(".cb-worker-status").textContent()).toBe("Done");
    await expect
      .poll(async () => card.locator(".cb-worker-body").textContent(), { timeout: 10000 })
      .toContain("Finished");
    await screenshot(page, "conversation-background-task");
  });
});

describe("the status popup under the coordinator's name", () => {
  it("closes on Escape and on a click outside", async () => {
    await send("Hello there");
    await idle();
    const status = page.locator(".cb-door-status.is-button");
    await status.waitFor();
    const panel = page.locator(".cb-status-panel");
    await status.click();
    await panel.waitFor();
    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "detached" });
    await status.click();
    await panel.waitFor();
    await page.locator(".cb-timeline").click({ position: { x: 20, y: 20 } });
    await panel.waitFor({ state: "detached" });
  });
});

describe("an oversized upload", () => {
  it("names the file and the limit in MB, without raw JSON", async () => {
    await page
      .locator("[data-testid='composer-file-input']")
      .setInputFiles([file("holiday-video.mov", 3 * 1024 * 1024)]);
    const toast = page.locator(".cb-toast[data-kind='error']");
    await toast.waitFor({ timeout: 10000 });
    const text = (await toast.textContent()) ?? "";
    expect(text).toContain("holiday-video.mov");
    expect(text).toContain("2 MB");
    expect(text).not.toContain("{");
    expect(text).not.toContain("413");
    await screenshot(page, "conversation-upload-too-large");
  });
});

describe("the mention menu", () => {
  it("Escape closes it and keeps what was typed", async () => {
    await input().fill("@re");
    const menu = page.locator(".cb-compose-menu");
    await menu.waitFor();
    await input().press("Escape");
    await menu.waitFor({ state: "detached" });
    expect(await input().inputValue()).toBe("@re");
  });
});

describe("in Chinese", () => {
  it("the header and the mention menu use the Chinese names, roles and labels", async () => {
    await page.context().close();
    page = await open({ locale: "zh-CN" });
    await page.locator(".cb-row[data-id='research-analyst'] .cb-row__main").click();
    await page.locator('.cb-chat-name:has-text("调研分析师")').waitFor();
    expect(await page.locator(".cb-chat-title").textContent()).toContain(
      "资料 · 摘要 · 简报",
    );
    await input().fill("@");
    const menu = page.locator(".cb-compose-menu");
    await menu.waitFor();
    const text = (await menu.textContent()) ?? "";
    expect(text).toContain("小助理");
    expect(text).toContain("优先级 · 进度 · 交接");
    expect(text).toContain("助理");
    expect(text).not.toContain("Priorities");
    await screenshot(page, "conversation-zh-mentions");
  });
});

describe("Save as play", () => {
  it("saves the last good exchange, not a later failed turn, and the play is offered at once", async () => {
    await selectBot("Ops Engineer");
    await send("Rotate the logs on the web box");
    await idle();
    await send("Now reboot it #error");
    await idle();
    await page.locator(".cb-toast[data-kind='error']").waitFor();
    await page
      .locator(".cb-chat-header")
      .getByRole("button", { name: "More actions" })
      .click();
    await page.getByRole("button", { name: "Save as play" }).click();
    await expect
      .poll(async () => {
        const r = await service.api<{ skills: { name: string; description: string }[] }>(
          "GET",
          "/v1/skills",
        );
        return r.skills.map((s) => s.name);
      })
      .toContain("Rotate the logs on the web box");
    await input().fill("/Rotate");
    await page
      .locator(".cb-compose-menu .cb-menu-label", {
        hasText: "Rotate the logs on the web box",
      })
      .waitFor({ timeout: 5000 });
  });
});

describe("search", () => {
  it("labels message hits with the bot's name, scrolls to and marks the chosen one, finds side chats by title and filters the side chats", async () => {
    await selectBot("Ops Engineer");
    await send("Check the disk space on the staging box");
    await idle();
    // Enough later messages that the hit is far above the bottom.
    for (let i = 0; i < 4; i++) {
      await send(`Follow-up number ${i}`);
      await idle();
    }
    const budget = (
      await service.api<{ thread: { id: string } }>(
        "POST",
        "/v1/bots/research-analyst/threads",
        { title: "Budget review" },
      )
    ).thread;
    await service.api("POST", "/v1/bots/research-analyst/threads", {
      title: "Hiring plan",
    });
    await selectBot("Chief of Staff");

    await page
      .locator(".cb-sidebar")
      .getByRole("button", { name: "Search", exact: true })
      .first()
      .click();
    const field = page.locator(".cb-sidebar").getByPlaceholder("Search");
    await field.fill("disk space on the staging");
    const hit = page.locator(".cb-search-hit").first();
    await hit.waitFor();
    expect(await hit.locator(".cb-search-hit__bot").textContent()).toBe(
      "Ops Engineer",
    );
    expect(await hit.textContent()).not.toContain("ops-engineer");
    await hit.click();
    const marked = page.locator(".cb-virtual-row.is-marked");
    await marked.waitFor({ timeout: 10000 });
    expect(await marked.textContent()).toContain("Check the disk space");
    await expect.poll(() => marked.isVisible()).toBe(true);
    const timeline = (await page.locator(".cb-timeline").boundingBox())!;
    const box = (await marked.boundingBox())!;
    expect(box.y).toBeGreaterThanOrEqual(timeline.y - 1);
    expect(box.y).toBeLessThan(timeline.y + timeline.height);
    await screenshot(page, "conversation-search-marked");

    await field.fill("Budget rev");
    const threadHit = page.locator(".cb-search-hit", { hasText: "Budget review" });
    await threadHit.waitFor();
    expect(await threadHit.locator(".cb-search-hit__bot").textContent()).toBe(
      "Research Analyst",
    );
    await threadHit.click();
    await expect
      .poll(() => page.locator(".cb-conversation").getAttribute("data-thread-id"))
      .toBe(budget.id);

    // The sidebar's side chats follow the query.
    const sideChats = page.locator(".cb-side-chat");
    await expect.poll(() => sideChats.count()).toBe(1);
    expect(await sideChats.textContent()).toContain("Budget review");
    await field.fill("");
    await expect.poll(() => sideChats.count()).toBe(2);
  });
});

describe("screenshots", () => {
  it.each([
    ["en", "en-US", 1280, 820],
    ["en", "en-US", 420, 820],
    ["zh", "zh-CN", 1280, 820],
    ["zh", "zh-CN", 420, 820],
  ])("conversation in %s (%s) at %i × %i", async (lang, locale, width, height) => {
    await page.context().close();
    page = await open({ locale, width, height });
    if (width >= 800)
      await page.locator(".cb-row[data-id='research-analyst'] .cb-row__main").click();
    await send(lang === "zh" ? "帮我列一个供应商清单" : "List our suppliers, please");
    await idle();
    if (width >= 800) {
      // The front door (the narrow window's chat) offers no "Reply".
      const reply = page.locator(".cb-msg-row.is-other").last();
      await reply.hover();
      await reply.locator(".cb-msg-action").first().click();
    }
    await input().fill(lang === "zh" ? "哪个最便宜？" : "Which one is cheapest?");
    await page
      .locator("[data-testid='composer-file-input']")
      .setInputFiles([file(`${"long-name-".repeat(12)}.pdf`), file("notes.txt")]);
    await expect.poll(() => page.locator(".cb-pending-chip").count()).toBe(2);
    // An agent-mode turn opens the computer pane; a narrow window shows it full width.
    if (width < 800) await page.locator(".cb-pane__head button").first().click();
    await screenshot(page, `conversation-${lang}-${width}`);
  });
});
