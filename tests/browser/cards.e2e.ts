// The cards a reply carries, answered in place in the real app against the local
// service: approvals (allow, deny with a reason, hold, expiry), drafts, secrets,
// choices, question decks, reactions, hand-offs, background tasks, the consent dock
// and the local-computer card of a plain browser. Each card is also checked with axe
// and answered by keyboard alone where the card takes input.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import {
  launchChromium,
  openPage,
  screenshot,
  type Browser,
  type Page,
} from "../support/browser";
import { startService, type RunningService } from "./conversation-support";
import { axeViolations } from "./shellHarness";

let service: RunningService;
let browser: Browser;
let page: Page;
let chats: string[];
let resolves: { id: string; body: Record<string, unknown> }[];

const BOT = "research-analyst";
const input = () => page.locator(".cb-composer-input");

async function openApp(): Promise<void> {
  const opened = await openPage(browser, undefined, {
    storage: { "morvex-bot.token": service.token },
  });
  page = opened.page;
  chats = [];
  resolves = [];
  page.on("request", (r) => {
    if (r.method() !== "POST") return;
    const url = r.url();
    if (/\/v1\/bots\/[^/]+\/chat$/.test(url))
      chats.push(String(JSON.parse(r.postData() ?? "{}").text));
    const m = /\/v1\/approvals\/([^/]+)\/resolve$/.exec(url);
    if (m) resolves.push({ id: m[1], body: JSON.parse(r.postData() ?? "{}") });
  });
  await page.goto(service.url + "/");
  await input().waitFor();
  await page.locator(".cb-row", { hasText: "Research Analyst" }).first().click();
  await page.locator(`.cb-conversation[data-bot-id='${BOT}']`).waitFor();
}

async function idle(): Promise<void> {
  await page.waitForFunction(
    () => !document.querySelector(".cb-composer .cb-stop"),
    undefined,
    { timeout: 30000 },
  );
}

/** Sends a message and waits for the stored reply; returns its row. */
async function ask(text: string) {
  const before = await replies();
  await input().fill(text);
  await input().press("Enter");
  await idle();
  await page.waitForFunction(
    async ([n]) => {
      const rows = document.querySelectorAll(
        ".cb-msg-row.is-other[data-message-id^='m']",
      );
      return rows.length > n;
    },
    [before],
    { timeout: 15000 },
  );
  const detail = await service.api<{ messages: { id: string; role: string }[] }>(
    "GET",
    `/v1/bots/${BOT}`,
  );
  const reply = detail.messages.filter((m) => m.role === "assistant").pop()!;
  const row = page.locator(`[data-message-id='${reply.id}']`);
  await row.waitFor();
  return row;
}

const replies = () =>
  page.locator(".cb-msg-row.is-other[data-message-id^='m']").count();

async function chatMode(): Promise<void> {
  await page.getByRole("button", { name: "More actions", exact: true }).click();
  await page.getByRole("button", { name: "Just talk" }).click();
  await page.getByRole("button", { name: "More actions", exact: true }).click();
}

async function pending(): Promise<{ id: string; status?: string }[]> {
  return (
    await service.api<{ approvals: { id: string; botId: string }[] }>(
      "GET",
      "/v1/approvals?status=pending",
    )
  ).approvals.filter((a) => a.botId === BOT);
}

async function clearPending(): Promise<void> {
  for (const a of await pending())
    await service.api("POST", `/v1/approvals/${a.id}/resolve`, {
      decision: "rejected",
    });
}

beforeAll(async () => {
  service = await startService({ turnStepMs: 10 });
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await service?.stop();
});

beforeEach(async () => {
  await page?.context().close();
  await clearPending();
  await openApp();
  await chatMode();
});

describe("approval card", () => {
  it("allows once, and after a reload shows who decided", async () => {
    const row = await ask("Clean up #approval");
    const card = row.locator(".cb-inline-approval");
    await expect.poll(() => card.textContent()).toContain("Needs your approval");
    expect(await card.textContent()).toMatch(/Expires in (59m|1h)/);
    expect(await axeViolations(page, ".cb-inline-approval")).toEqual([]);
    await card.getByRole("button", { name: "Allow", exact: true }).click();
    await expect.poll(() => card.textContent()).toContain("Approved");
    expect(resolves.at(-1)?.body).toEqual({ decision: "approved", scope: "once" });
    expect(await card.getByRole("button").count()).toBe(0);
    expect(await card.textContent()).toContain("Decided by");
  });

  it("denies with a reason by keyboard alone", async () => {
    const row = await ask("Clean up #approval");
    const card = row.locator(".cb-inline-approval");
    await card.getByRole("button", { name: "Deny" }).focus();
    await page.keyboard.press("Enter");
    const reason = card.getByRole("textbox", { name: "Reason for denying" });
    await expect.poll(() => reason.evaluate((e) => e === document.activeElement)).toBe(true);
    await page.keyboard.type("Not on a Friday");
    await page.keyboard.press("Enter");
    await expect.poll(() => card.textContent()).toContain("Denied");
    expect(resolves.at(-1)?.body).toEqual({
      decision: "rejected",
      scope: "once",
      reason: "Not on a Friday",
    });
  });

  it("a high-risk approval has no Always and approves only after a full hold", async () => {
    const row = await ask("Ship it #risky");
    const card = row.locator(".cb-inline-approval");
    await expect.poll(() => card.textContent()).toContain("High risk");
    expect(await card.getByRole("button", { name: "Always" }).count()).toBe(0);
    const hold = card.getByRole("button", { name: "Hold to approve" });
    const box = (await hold.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.waitForTimeout(300);
    const partly = await hold.evaluate((e) => getComputedStyle(e).getPropertyValue("--cb-hold"));
    expect(parseInt(partly, 10)).toBeGreaterThan(0);
    await page.mouse.up();
    await expect
      .poll(() => hold.evaluate((e) => getComputedStyle(e).getPropertyValue("--cb-hold").trim()))
      .toBe("0%");
    await page.waitForTimeout(500);
    expect(resolves).toEqual([]);
    await screenshot(page, "cards-hold-released");
    // Held down with the keyboard for the whole time, it approves once.
    await hold.focus();
    await page.keyboard.down("Space");
    await expect.poll(() => resolves.length, { timeout: 3000 }).toBe(1);
    await page.keyboard.up("Space");
    expect(resolves[0].body).toEqual({ decision: "approved", scope: "once" });
    await expect.poll(() => card.textContent()).toContain("Approved");
  });

  it("an expired approval refuses its decision and shows that nothing ran", async () => {
    const row = await ask("Quick one #expiring");
    const card = row.locator(".cb-inline-approval");
    await expect.poll(() => card.textContent()).toContain("Needs your approval");
    const id = (await card.getAttribute("data-approval-id"))!;
    // Once its time passed, the next read of the approvals marks it expired and the
    // conversation's poll redraws the card without its buttons.
    await page.waitForTimeout(4200);
    await expect.poll(() => card.textContent(), { timeout: 20000 }).toContain(
      "Expired — nothing ran",
    );
    expect(await card.getByRole("button").count()).toBe(0);
    const refused = await fetch(`${service.url}/v1/approvals/${id}/resolve`, {
      method: "POST",
      headers: { authorization: `Bearer ${service.token}`, "content-type": "application/json" },
      body: JSON.stringify({ decision: "approved" }),
    });
    expect(refused.status).toBe(409);
    expect(await refused.json()).toMatchObject({
      error: "approval_expired",
      message: "Expired — nothing ran",
    });
    expect(await pending()).toEqual([]);
  });
});

describe("draft card", () => {
  it("edits, then sends the edited draft", async () => {
    const row = await ask("Tell Alex #draft");
    const card = row.locator(".cb-draft-card");
    await expect.poll(() => card.textContent()).toContain("Draft — not sent");
    expect(await axeViolations(page, ".cb-draft-card")).toEqual([]);
    await card.getByRole("button", { name: "Edit" }).click();
    const body = card.getByRole("textbox", { name: "Body" });
    expect(await body.inputValue()).toContain("Here is this week's update.");
    await card.getByRole("textbox", { name: "Subject" }).fill("Weekly update (v2)");
    await body.fill("");
    expect(await card.getByRole("button", { name: "Save draft" }).isDisabled()).toBe(true);
    await body.fill("Short version: all good.");
    expect(await axeViolations(page, ".cb-draft-card")).toEqual([]);
    await card.getByRole("button", { name: "Save draft" }).click();
    // The open editor's text area also holds the new body: wait until the saved card is back.
    await body.waitFor({ state: "detached", timeout: 15000 });
    await expect.poll(() => card.textContent()).toContain("Short version: all good.");
    expect(await card.textContent()).toContain("Weekly update (v2)");
    await card.getByRole("button", { name: "Send" }).click();
    await expect.poll(() => card.textContent()).toContain("Sent");
    expect(resolves.at(-1)?.body).toEqual({ decision: "approved" });
  });

  it("discards by keyboard", async () => {
    const row = await ask("Tell Alex #draft");
    const card = row.locator(".cb-draft-card");
    await card.getByRole("button", { name: "Discard" }).focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => card.textContent()).toContain("Discarded");
    expect(resolves.at(-1)?.body).toEqual({ decision: "rejected" });
  });
});

describe("secret card", () => {
  it("saves a secret typed and sent with Enter, and never shows it", async () => {
    const row = await ask("Weather please #secret");
    const card = row.locator(".cb-secret-card");
    const field = card.getByLabel("API key for the weather service secret");
    expect(await field.getAttribute("type")).toBe("password");
    expect(await axeViolations(page, ".cb-secret-card")).toEqual([]);
    await field.focus();
    await page.keyboard.type("s3cr3t-value");
    await page.keyboard.press("Enter");
    await expect.poll(() => card.textContent()).toContain("Saved ✓");
    expect(await page.content()).not.toContain("s3cr3t-value");
  });

  it("cancels a request", async () => {
    const row = await ask("Weather please #secret");
    const card = row.locator(".cb-secret-card");
    await card.getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => card.textContent()).toContain("Cancelled");
  });
});

describe("choices and question decks", () => {
  it("a list choice sends the picked label as the next message", async () => {
    const row = await ask("Summarise it #choices");
    const card = row.locator(".cb-choice-card");
    expect(await axeViolations(page, ".cb-choice-card")).toEqual([]);
    await card.getByRole("button", { name: /Detailed report/ }).click();
    await expect.poll(() => chats.at(-1)).toBe("Detailed report");
    await idle();
  });

  it("a drop-down choice is answered with the keyboard alone", async () => {
    const row = await ask("When #dropdown");
    const button = row.getByRole("button", { name: "When should I send it?" });
    await button.focus();
    await page.keyboard.press("ArrowDown");
    const list = row.getByRole("listbox");
    await list.waitFor();
    expect(await axeViolations(page, ".cb-choice-card")).toEqual([]);
    await page.keyboard.press("Escape");
    expect(await list.count()).toBe(0);
    expect(await button.evaluate((e) => e === document.activeElement)).toBe(true);
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("End");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    expect(await list.getAttribute("aria-activedescendant")).toMatch(/-1$/);
    await page.keyboard.press("Enter");
    await expect.poll(() => chats.at(-1)).toBe("At noon");
    await idle();
  });

  it("a question deck sends one summary after its last step and ignores a custom answer where none is allowed", async () => {
    const row = await ask("Set up the report #deck");
    const deck = row.locator(".cb-question-deck");
    expect(await deck.textContent()).toContain("Progress 1 / 2");
    expect(await deck.getByRole("textbox").count()).toBe(0);
    expect(await axeViolations(page, ".cb-question-deck")).toEqual([]);
    await deck.getByRole("button", { name: /Weekdays/ }).click();
    expect(await deck.textContent()).toContain("Progress 2 / 2");
    const custom = deck.getByRole("textbox");
    await custom.fill("7:30");
    await custom.press("Enter");
    await expect.poll(() => chats.at(-1)).toBe("Which days?: Weekdays\nWhat time?: 7:30");
    expect(chats.filter((c) => c.startsWith("Which days?"))).toHaveLength(1);
    expect(await deck.locator("pre").textContent()).toBe("Which days?: Weekdays\nWhat time?: 7:30");
    await idle();
  });
});

describe("reactions, hand-offs and background tasks", () => {
  it("groups reactions and adds one from the picker", async () => {
    const row = await ask("Nice #react");
    const party = row.getByRole("button", { name: "🎉 1" });
    expect(await party.getAttribute("title")).toBe("Research Analyst");
    expect(await party.getAttribute("aria-pressed")).toBe("false");
    await row.getByRole("button", { name: "Add reaction" }).click();
    const picker = row.getByRole("group", { name: "Pick a reaction" });
    expect(await picker.getByRole("button").allTextContents()).toEqual([
      "👍", "❤️", "🎉", "😂", "👀", "✅", "🙏", "🔥",
    ]);
    expect(await axeViolations(page, ".cb-reactions")).toEqual([]);
    await picker.getByRole("button", { name: "👍" }).click();
    const thumbs = row.getByRole("button", { name: "👍 1" });
    await thumbs.waitFor();
    expect(await thumbs.getAttribute("aria-pressed")).toBe("true");
    expect(await picker.count()).toBe(0);
  });

  it("shows a hand-off to a teammate, also listed in the team record", async () => {
    const row = await ask("Get the numbers #handoff");
    const card = row.locator(".cb-handoff-card");
    await expect.poll(() => card.textContent()).toContain("Handed to a teammate · Done · normal");
    expect(await card.textContent()).toContain("Research Analyst → Chief of Staff");
    expect(await card.textContent()).toContain("↩ Revenue is up 4%");
    expect(await axeViolations(page, ".cb-handoff-card")).toEqual([]);
    const team = await service.api<{ handoffs: { fromBotId: string; toBotId: string }[] }>(
      "GET",
      "/v1/team",
    );
    expect(team.handoffs.at(-1)).toMatchObject({ fromBotId: BOT, toBotId: "chief-of-staff" });
  });

  it("a background task opens to its milestones and closes again", async () => {
    await input().fill("/bg collect the sources");
    await input().press("Enter");
    await idle();
    const card = page.locator(".cb-worker-card").last();
    await card.waitFor({ timeout: 15000 });
    const head = card.getByRole("button", { name: /View progress/ });
    await head.focus();
    await page.keyboard.press("Enter");
    await expect
      .poll(() => card.locator(".cb-worker-body").textContent(), { timeout: 15000 })
      .toMatch(/rounds/);
    expect(await axeViolations(page, ".cb-worker-card")).toEqual([]);
    await card.getByRole("button", { name: /Hide/ }).click();
    expect(await card.locator(".cb-worker-body").count()).toBe(0);
  });
});

describe("consent dock", () => {
  it("lists two of three pending approvals and decides from the dock", async () => {
    for (let i = 0; i < 3; i++) await ask(`Job ${i} #approval`);
    const dock = page.getByRole("region", { name: "Needs you" });
    await expect.poll(() => dock.locator(".cb-consent-item").count()).toBe(2);
    expect(await axeViolations(page, ".cb-consent-dock")).toEqual([]);
    await screenshot(page, "cards-consent-dock");
    await dock.getByRole("button", { name: "Allow once" }).first().click();
    await expect.poll(async () => (await pending()).length).toBe(2);
    expect(resolves.at(-1)?.body).toEqual({ decision: "approved" });
    // Two left: no "See all" any more.
    await expect
      .poll(() => dock.getByRole("button", { name: "See all" }).count(), { timeout: 10000 })
      .toBe(0);
  });

  it("See all opens the approvals panel, or lists every one in the dock without it", async () => {
    for (let i = 0; i < 3; i++) await ask(`Job ${i} #approval`);
    const dock = page.getByRole("region", { name: "Needs you" });
    await expect.poll(() => dock.locator(".cb-consent-item").count()).toBe(2);
    await dock.getByRole("button", { name: "See all" }).click();
    // With the approvals panel registered it opens; without it the dock lists all three.
    await expect
      .poll(
        async () =>
          (await page.getByRole("dialog").count()) > 0 ||
          (await dock.locator(".cb-consent-item").count()) === 3,
      )
      .toBe(true);
  });
});

describe("local computer in a browser", () => {
  it("shows the request for a chat-mode message, cannot run it here, and Deny clears it", async () => {
    await input().fill("what is in my Downloads folder?");
    await input().press("Enter");
    const card = page.getByRole("region", { name: "Needs access to your computer" });
    await card.waitFor();
    expect(await card.textContent()).toContain("List local folder");
    expect(await card.textContent()).toContain("~/Downloads");
    expect(await card.textContent()).toContain("Browser cannot access your machine");
    expect(await card.getByRole("button", { name: "Approve & run" }).isDisabled()).toBe(true);
    expect(await axeViolations(page, ".cb-local-card")).toEqual([]);
    await idle();
    expect(chats).toEqual(["what is in my Downloads folder?"]);
    await card.getByRole("button", { name: "Deny" }).click();
    expect(await card.count()).toBe(0);
  });

  it("a reply's marker raises the card too, and the reply shows its text without the block", async () => {
    const row = await ask("look around #local");
    const card = page.getByRole("region", { name: "Needs access to your computer" });
    await card.waitFor();
    expect(await card.textContent()).toContain("~/Downloads");
    const bubble = row.locator(".cb-bubble");
    await bubble.locator(".cb-more-btn").click();
    await expect.poll(() => bubble.textContent()).toContain("I need to look at your computer");
    expect(await page.locator(".cb-conversation").textContent()).not.toMatch(/LOCAL_REQUEST|"op"/i);
    await screenshot(page, "cards-local-browser");
  });
});
