// Streamed turns, stopping, redirects, attachments and threads in the real app against
// the local service.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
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
let page: Page;
let chats: { text: string; attachments?: unknown[]; threadId?: string }[];
let uploads: number;
let stops: number;

const input = () => page.locator(".cb-composer-input");
const liveRow = () => page.locator("[data-message-id='streaming']");

async function openApp(): Promise<void> {
  const opened = await openPage(browser, undefined, {
    storage: { "morvex-bot.token": service.token },
  });
  page = opened.page;
  chats = [];
  uploads = 0;
  stops = 0;
  page.on("request", (r) => {
    const url = r.url();
    if (r.method() !== "POST") return;
    if (/\/v1\/bots\/[^/]+\/chat$/.test(url))
      chats.push(JSON.parse(r.postData() ?? "{}"));
    if (url.endsWith("/attachments")) uploads++;
    if (url.endsWith("/stop")) stops++;
  });
  await page.goto(service.url + "/");
  await input().waitFor();
}

async function send(text: string): Promise<void> {
  await input().fill(text);
  await input().press("Enter");
}

async function idle(): Promise<void> {
  await page.waitForFunction(
    () => !document.querySelector(".cb-composer .cb-stop"),
    undefined,
    { timeout: 30000 },
  );
}

beforeAll(async () => {
  service = await startService({ turnStepMs: 150 });
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await service?.stop();
});

beforeEach(async () => {
  await page?.context().close();
  await openApp();
});

describe("a streamed turn", () => {
  it("shows deltas as they arrive and ends with the persisted reply", async () => {
    await send("Find three hotels in Lisbon");
    const seen: string[] = [];
    await liveRow().waitFor({ timeout: 15000 });
    while ((await liveRow().count()) > 0) {
      const text = (
        (await liveRow()
          .textContent()
          .catch(() => "")) ?? ""
      ).trim();
      if (text && text !== seen[seen.length - 1]) seen.push(text);
      await page.waitForTimeout(40);
    }
    expect(seen.length).toBeGreaterThanOrEqual(3);
    for (let i = 1; i < seen.length; i++)
      expect(seen[i].length).toBeGreaterThanOrEqual(seen[i - 1].length);
    await idle();
    const detail = await service.api<{
      messages: { id: string; role: string; text: string }[];
    }>("GET", "/v1/bots/chief-of-staff");
    const reply = detail.messages[detail.messages.length - 1];
    expect(reply.role).toBe("assistant");
    const row = page.locator(`[data-message-id='${reply.id}']`);
    await row.waitFor();
    expect(await row.textContent()).toContain("demo mode");
    expect(await page.locator("[data-message-id^='local-']").count()).toBe(0);
    await screenshot(page, "conversation-turn-finished");
  });
});

describe("stopping", () => {
  it("'Stop now!' while streaming stops the turn, sends nothing and keeps the partial reply", async () => {
    await send("Write the weekly report");
    await liveRow().waitFor({ timeout: 15000 });
    await page.waitForTimeout(300);
    const partial = ((await liveRow().textContent()) ?? "").trim();
    await send("Stop now!");
    await idle();
    expect(chats.map((c) => c.text)).toEqual(["Write the weekly report"]);
    expect(stops).toBe(1);
    expect(await input().inputValue()).toBe("");
    // The partial reply stays: as the local "Stopped" message until the reload brings the
    // service's record of the stopped turn.
    await page.waitForTimeout(1500);
    expect(await page.locator(".cb-timeline").textContent()).toContain(
      partial.slice(0, 12),
    );
  });

  it("'Stop now!' while idle is sent as a message", async () => {
    await send("Stop now!");
    await idle();
    expect(chats.map((c) => c.text)).toEqual(["Stop now!"]);
  });

  it("a stop before any delta leaves no Stopped message (Escape stops)", async () => {
    await send("Plan the offsite");
    await page.locator(".cb-typing").waitFor();
    await page.keyboard.press("Escape");
    await idle();
    await page.waitForTimeout(400);
    expect(await page.locator("[data-message-id^='local-stop-']").count()).toBe(
      0,
    );
    expect(await page.locator(".cb-typing").count()).toBe(0);
    expect(stops).toBe(1);
  });

  it("two quick sends while streaming: the first stops and waits, only the second is sent", async () => {
    // The service takes its time to confirm the stop.
    await page.route("**/v1/bots/*/stop", async (route) => {
      await new Promise((r) => setTimeout(r, 2000));
      await route.continue();
    });
    await send("First task");
    await liveRow().waitFor({ timeout: 15000 });
    await send("Second task");
    await send("Third task");
    await page.waitForTimeout(2400);
    await idle();
    expect(chats.map((c) => c.text)).toEqual(["First task", "Third task"]);
    expect(stops).toBe(1);
  });
});

describe("a stop after deltas", () => {
  it("keeps the partial reply as a local message marked Stopped until the stored one replaces it", async () => {
    await send("Compile the long vendor report #slow");
    await liveRow().waitFor({ timeout: 15000 });
    await page.waitForTimeout(300);
    await page.evaluate(() => {
      const w = window as unknown as { __stopped: string[] };
      w.__stopped = [];
      new MutationObserver(() => {
        const el = document.querySelector(
          "[data-message-id^='local-stop-'] .cb-md:not(.cb-md-plain) em",
        );
        if (el && !w.__stopped.length)
          w.__stopped.push(
            (
            el.closest("[data-message-id]")!.querySelector(".cb-bubble")
              ?.textContent ?? ""
          ).trim(),
            el.textContent ?? "",
          );
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    const partial = (
      (await liveRow().locator(".cb-bubble").textContent()) ?? ""
    ).trim();
    await page.getByRole("button", { name: "Stop generating" }).click();
    await page.waitForFunction(
      () => (window as unknown as { __stopped: string[] }).__stopped.length > 0,
    );
    const [text, em] = await page.evaluate(
      () => (window as unknown as { __stopped: string[] }).__stopped,
    );
    expect(text.startsWith(partial.slice(0, 16))).toBe(true);
    expect(text.endsWith("Stopped")).toBe(true);
    expect(em).toBe("Stopped");
    expect(stops).toBe(1);
    await idle();
    const last = (
      await service.api<{ messages: { id: string; status?: string }[] }>(
        "GET",
        "/v1/bots/chief-of-staff",
      )
    ).messages.at(-1)!;
    expect(last.status).toBe("stopped");
    await page.locator(`[data-message-id='${last.id}']`).waitFor();
    await expect
      .poll(() => page.locator("[data-message-id^='local-stop-']").count())
      .toBe(0);
  });
});

describe("attachments", () => {
  const files = (n: number, prefix: string) =>
    Array.from({ length: n }, (_, i) => ({
      name: `${prefix}${i}.txt`,
      mimeType: "text/plain",
      buffer: Buffer.from(`file ${i}`),
    }));

  it("a pick of 10 uploads 6; with 5 pending only 8 stay; attachments alone send 📎 lines", async () => {
    const picker = page.locator("[data-testid='composer-file-input']");
    await picker.setInputFiles(files(10, "a"));
    await expect
      .poll(() => page.locator(".cb-pending-chip").count(), { timeout: 10000 })
      .toBe(6);
    expect(uploads).toBe(6);
    expect(
      await page.locator(".cb-pending-chip").first().textContent(),
    ).toContain("FILE · a0.txt");
    // remove one, leaving 5, then pick again
    await page
      .getByRole("button", { name: "Remove attachment a5.txt" })
      .click();
    await picker.setInputFiles(files(10, "b"));
    await expect
      .poll(() => page.locator(".cb-pending-chip").count(), { timeout: 10000 })
      .toBe(8);
    expect(uploads).toBe(12);
    for (const name of ["b2", "b1", "b0", "a4", "a3"]) {
      await page
        .getByRole("button", { name: `Remove attachment ${name}.txt` })
        .click();
    }
    // The optimistic message lives until the first reload; note its text when it appears.
    await page.evaluate(() => {
      const w = window as unknown as { __optimistic: string[] };
      w.__optimistic = [];
      new MutationObserver(() => {
        const el = document.querySelector(
          "[data-message-id^='local-'] .cb-plain",
        );
        if (el && !w.__optimistic.length)
          w.__optimistic.push(el.textContent ?? "");
      }).observe(document.body, {
        subtree: true,
        childList: true,
        characterData: true,
      });
    });
    await page.getByRole("button", { name: "Send" }).click();
    await page.waitForFunction(
      () =>
        (window as unknown as { __optimistic: string[] }).__optimistic.length >
        0,
    );
    const lines = (
      await page.evaluate(
        () => (window as unknown as { __optimistic: string[] }).__optimistic[0],
      )
    ).split("\n");
    expect(lines).toEqual(["📎 a0.txt", "📎 a1.txt", "📎 a2.txt"]);
    await idle();
    expect(chats[0].text).toBe("");
    expect(chats[0].attachments).toHaveLength(3);
    expect(await page.locator(".cb-pending-chip").count()).toBe(0);
  });
});

describe("threads", () => {
  async function openThreadMenu() {
    await page
      .locator(".cb-chat-header")
      .getByRole("button", { name: "More actions" })
      .click();
    await page.getByTitle("Switch thread").click();
  }

  it("a late thread fetch does not overwrite a newer thread; archiving the current thread moves to main", async () => {
    const a = (
      await service.api<{ thread: { id: string } }>(
        "POST",
        "/v1/bots/chief-of-staff/threads",
        { title: "Alpha" },
      )
    ).thread.id;
    const b = (
      await service.api<{ thread: { id: string } }>(
        "POST",
        "/v1/bots/chief-of-staff/threads",
        { title: "Beta" },
      )
    ).thread.id;
    await service.api("POST", "/v1/bots/chief-of-staff/chat", {
      text: "alpha note",
      threadId: a,
    });
    await service.api("POST", "/v1/bots/chief-of-staff/chat", {
      text: "beta note",
      threadId: b,
    });
    await page.reload();
    await input().waitFor();
    // Thread A's messages answer late.
    await page.route(
      `**/v1/bots/chief-of-staff/messages?threadId=${a}`,
      async (route) => {
        await new Promise((r) => setTimeout(r, 1500));
        await route.continue();
      },
    );
    await openThreadMenu();
    await page.locator(".cb-thread-pick", { hasText: "Alpha" }).click();
    await page.locator(".cb-thread-pick", { hasText: "Beta" }).click();
    await expect
      .poll(() =>
        page.locator(".cb-conversation").getAttribute("data-thread-id"),
      )
      .toBe(b);
    await page.locator(".cb-timeline", { hasText: "beta note" }).waitFor();
    await page.waitForTimeout(1800);
    expect(
      await page.locator(".cb-conversation").getAttribute("data-thread-id"),
    ).toBe(b);
    expect(await page.locator(".cb-timeline").textContent()).not.toContain(
      "alpha note",
    );

    // Archive the current thread (Beta): the view moves to main.
    await page
      .locator(".cb-thread-row", { hasText: "Beta" })
      .getByRole("button", { name: "Archive" })
      .click();
    await expect
      .poll(() =>
        page.locator(".cb-conversation").getAttribute("data-thread-id"),
      )
      .toBe("main");
    await page.getByRole("button", { name: /^Archived/ }).click();
    await page
      .locator(".cb-thread-archived .cb-thread-row", { hasText: "Beta" })
      .waitFor();
    await screenshot(page, "conversation-thread-menu");
  });
});

describe("message actions and Save as play", () => {
  it("Reply quotes into the next message, Invite copies a share link, Save as play creates a skill", async () => {
    await page
      .context()
      .grantPermissions(["clipboard-read", "clipboard-write"], {
        origin: service.url,
      });
    await page.locator(".cb-row", { hasText: "Research" }).first().click();
    await expect
      .poll(() => page.locator(".cb-conversation").getAttribute("data-bot-id"))
      .toBe("research-analyst");
    await send("Find the three best CRM tools");
    await idle();
    const detail = await service.api<{
      messages: { id: string; role: string; text: string }[];
    }>("GET", "/v1/bots/research-analyst");
    const reply = detail.messages[detail.messages.length - 1];
    const row = page.locator(`[data-message-id='${reply.id}']`);
    await row.hover();
    await row.getByRole("button", { name: "Reply", exact: true }).click();
    await page.locator(".cb-quote").waitFor();
    expect(await page.locator(".cb-quote-text").textContent()).toBe(
      `Reply: ${reply.text.trim().slice(0, 80)}`,
    );
    await send("Which one is cheapest?");
    await idle();
    const quoted = chats[chats.length - 1].text;
    expect(quoted.startsWith("> ")).toBe(true);
    expect(quoted.endsWith("\n\nWhich one is cheapest?")).toBe(true);

    await page
      .locator(".cb-chat-header")
      .getByRole("button", { name: "Invite" })
      .click();
    await expect
      .poll(() => page.evaluate(() => navigator.clipboard.readText()))
      .toMatch(new RegExp(`^${service.url.replace(/[.]/g, "\\.")}/s/m/`));

    await page
      .locator(".cb-chat-header")
      .getByRole("button", { name: "More actions" })
      .click();
    await page.getByRole("button", { name: "Save as play" }).click();
    await expect
      .poll(async () =>
        (
          await service.api<{ skills: { name: string }[] }>("GET", "/v1/skills")
        ).skills.map((k) => k.name),
      )
      .toContain(quoted.replace(/\s+/g, " ").trim().slice(0, 41) + "…");
  });
});

describe("a room", () => {
  it("a two-member room turn shows each member live under its own name, keeps both messages and drops sends meanwhile", async () => {
    const room = (
      await service.api<{ group: { id: string } }>("POST", "/v1/groups", {
        name: "Launch room",
        memberIds: ["research-analyst", "ops-engineer"],
      })
    ).group;
    let roomSends = 0;
    page.on("request", (r) => {
      if (r.method() === "POST" && r.url().endsWith(`/v1/groups/${room.id}/chat`))
        roomSends++;
    });
    await page.reload();
    await input().waitFor();
    await page.locator(".cb-row", { hasText: "Launch room" }).first().click();
    await expect
      .poll(() => page.locator(".cb-conversation").getAttribute("data-bot-id"))
      .toBe(room.id);
    // Each live row seen: the speaker line it carries and the text it shows.
    const seen: { speaker: string; text: string }[] = [];
    await send("Who takes the launch checklist? #slow");
    await liveRow().waitFor({ timeout: 15000 });
    await page.locator(".cb-composer .cb-stop").waitFor();
    await send("And the release notes?");
    // Between two members the live row goes away for a moment: watch until the turn ends.
    while ((await page.locator(".cb-composer .cb-stop").count()) > 0) {
      const now = await page.evaluate(() => {
        const row = document.querySelector("[data-message-id='streaming']");
        return {
          speaker: row?.querySelector(".cb-speaker")?.textContent ?? "",
          text: row?.querySelector(".cb-bubble")?.textContent ?? "",
        };
      });
      if (now.speaker && now.text) seen.push(now);
      await page.waitForTimeout(30);
    }
    await idle();
    const speakers = seen
      .map((s) => s.speaker)
      .filter((name, i, all) => name !== all[i - 1]);
    expect(speakers).toEqual(["Research Analyst", "Ops Engineer"]);
    expect(chats).toEqual([]);
    expect(roomSends).toBe(1);
    const detail = await service.api<{
      messages: { id: string; role: string; speakerName?: string; text: string }[];
    }>("GET", `/v1/groups/${room.id}`);
    const replies = detail.messages.filter((m) => m.role === "assistant");
    expect(replies.map((m) => m.speakerName)).toEqual([
      "Research Analyst",
      "Ops Engineer",
    ]);
    expect(detail.messages.filter((m) => m.role === "user")).toHaveLength(1);
    for (const m of replies) {
      const row = page.locator(`[data-message-id='${m.id}']`);
      await row.waitFor();
      expect(await row.locator(".cb-speaker").textContent()).toBe(m.speakerName);
      // What streamed under a member's name is the start of that member's message.
      const live = seen.filter((s) => s.speaker === m.speakerName).at(-1)!;
      expect(m.text.startsWith(live.text.replace(/\s+$/, "").slice(0, 20))).toBe(true);
    }
    await screenshot(page, "conversation-room");
  });
});
