// Rooms as a user meets them: the "New room" dialog, a turn with two speakers, the
// organisation chart, every row-menu entry on a room, and deletion; threads and direct
// messages (operations without a screen) against the same service.
import { mkdirSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { axeViolations, launchBrowser, openWorkspace, repo, startService, type Service } from "./shellHarness";

const shots = path.join(repo, "build/browser-shots");
mkdirSync(shots, { recursive: true });

let browser: Browser;
let service: Service;
let token: string;
let page: Page;
let roomId = "";

beforeAll(async () => {
  browser = await launchBrowser();
  service = await startService();
  token = await service.ownerToken();
  ({ page } = await openWorkspace(browser, service, { token }));
});

afterAll(async () => {
  await page?.context().close();
  await service?.stop();
  await browser?.close();
});

const row = (id: string) => page.locator(`.cb-sidebar .cb-row[data-id="${id}"]`);
const room = async () =>
  (await service.api(token, "GET", `/v1/groups/${roomId}`)).group as Record<string, unknown>;

async function rowMenu(id: string): Promise<string[]> {
  await row(id).click({ button: "right" });
  return page.getByRole("menu").getByRole("menuitem").allTextContents();
}

describe("rooms", () => {
  it("creates a room from the dialog, which checks its name and members", async () => {
    await page.getByRole("button", { name: "New room", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "New room" });
    await dialog.waitFor();
    const name = dialog.getByRole("textbox", { name: "Name" });
    expect(await name.inputValue()).toBe("War room");
    const boxes = dialog.getByRole("checkbox");
    const ticked = await boxes.evaluateAll((b) => b.map((x) => (x as HTMLInputElement).checked));
    expect(ticked.slice(0, 3).every(Boolean)).toBe(true);
    const create = dialog.getByRole("button", { name: "Create room" });
    await name.fill("   ");
    expect(await create.isDisabled()).toBe(true);
    await name.fill("Launch room");
    // Down to one member: not a room yet.
    for (let i = 1; i < ticked.length; i += 1) if (ticked[i]) await boxes.nth(i).uncheck();
    expect(await create.isDisabled()).toBe(true);
    await boxes.nth(1).check();
    await dialog.getByRole("textbox", { name: "Description" }).fill("Ship the spring launch");
    expect(await axeViolations(page, '[role="dialog"]')).toEqual([]);
    await page.screenshot({ path: path.join(shots, "rooms-new-room.png") });
    await create.click();
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);

    const groups = (await service.api(token, "GET", "/v1/groups")).groups;
    const made = groups.find((g: { name: string }) => g.name === "Launch room");
    expect(made.memberIds).toHaveLength(2);
    expect(made.description).toBe("Ship the spring launch");
    roomId = made.id;
    // The new room is selected, and its row reads as a room.
    await expect.poll(() => row(roomId).getAttribute("data-selected")).toBe("true");
    expect(await row(roomId).locator(".cb-badge").textContent()).toBe("Room");
    expect(await row(roomId).locator(".cb-row__preview").textContent()).toBe("Ship the spring launch");
    expect(await row(roomId).locator(".cb-room-stack .cb-face-svg").count()).toBe(2);
  });

  it("talks: each member speaks under its own name, and the room counts what it said", async () => {
    await page.locator(".cb-composer-input").fill("Who takes the press kit?");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(".cb-speaker").count(), { timeout: 15_000 }).toBe(2);
    // The page draws each speaker while it streams; the service keeps each reply once it ends.
    const members = (await room()).memberIds;
    const speakers = async () => {
      const detail = await service.api(token, "GET", `/v1/groups/${roomId}`);
      return detail.messages
        .filter((m: { role: string }) => m.role === "assistant")
        .map((m: { speakerBotId: string }) => m.speakerBotId);
    };
    await expect.poll(speakers, { timeout: 15_000 }).toEqual(members);
    // Each reply is news that names the room; the user is looking at the room, so the
    // page marks it read at once.
    await expect
      .poll(async () => {
        const list = (await service.api(token, "GET", "/v1/notifications?limit=40")).notifications;
        return list.filter((n: { roomId?: string }) => n.roomId === roomId).length;
      })
      .toBe(2);
    await expect
      .poll(async () => (await service.api(token, "GET", "/v1/notifications?limit=1")).counts.byRoom[roomId] ?? 0, { timeout: 20_000 })
      .toBe(0);
  });

  it("shows the organisation chart beside a room, whose chips select", async () => {
    // Wide windows open with the pane shown.
    const show = page.getByRole("button", { name: "Computer pane" });
    if ((await show.count()) > 0) await show.click();
    const chart = page.getByRole("region", { name: "Org chart · rooms and staff" });
    await chart.waitFor();
    expect(await chart.getByRole("button", { name: "Open room Launch room" }).count()).toBe(1);
    const lines = await chart.locator(".rm-org-edges li").allTextContents();
    const members = (await room()).memberIds as string[];
    for (const m of members) expect(lines).toContain(`${roomId} → ${m}`);
    expect(await axeViolations(page, ".rm-org")).toEqual([]);
    await page.screenshot({ path: path.join(shots, "rooms-org-chart.png") });
    await chart.locator(".rm-org-chip").filter({ hasNotText: "Launch room" }).first().click();
    await expect.poll(() => row(roomId).getAttribute("data-selected")).toBe("false");
    await row(roomId).locator(".cb-row__main").click();
  });

  it("answers every row-menu entry on a room", async () => {
    const labels = await rowMenu(roomId);
    expect(labels).toEqual(expect.arrayContaining(["Pin", "Copy chat ID", "Hide", "Delete"]));
    // The read entry follows the room's state: "Mark read" while it has news.
    const readEntry = (await room()).unread ? "Mark read" : "Mark unread";
    expect(labels).toContain(readEntry);
    expect(labels).not.toContain("Duplicate");
    expect(labels).not.toContain("Edit");

    await page.getByRole("menuitem", { name: "Pin" }).click();
    await expect.poll(async () => (await room()).pinned).toBe(true);

    if (readEntry === "Mark unread") {
      await rowMenu(roomId);
      await page.getByRole("menuitem", { name: "Mark unread" }).click();
      await expect.poll(async () => (await room()).unread).toBe(true);
    }

    await rowMenu(roomId);
    await page.getByRole("menuitem", { name: "Mark read" }).click();
    await expect.poll(async () => (await room()).unread).toBe(false);
    await expect.poll(() => row(roomId).locator("[data-testid='unread-count']").count()).toBe(0);
    const counts = (await service.api(token, "GET", "/v1/notifications?limit=1")).counts;
    expect(counts.byRoom[roomId] ?? 0).toBe(0);

    await rowMenu(roomId);
    await page.getByRole("menuitem", { name: "Mark unread" }).click();
    await expect.poll(async () => (await room()).unread).toBe(true);

    await rowMenu(roomId);
    await page.getByRole("menuitem", { name: "Hide" }).click();
    await expect.poll(async () => (await room()).hidden).toBe(true);
    await expect.poll(() => page.locator(`[data-section="main"] .cb-row[data-id="${roomId}"]`).count()).toBe(0);
  });

  it("keeps threads and direct messages on the service, which have no screen", async () => {
    const detail = await service.api(token, "GET", `/v1/groups/${roomId}`);
    const first = detail.messages[0].id;
    await service.api(token, "POST", `/v1/groups/${roomId}/messages/${first}/replies`, { text: "Me" });
    const thread = await service.api(token, "GET", `/v1/groups/${roomId}/threads/${first}`);
    expect(thread.replies.map((r: { text: string }) => r.text)).toEqual(["Me"]);
    const member = ((await room()).memberIds as string[])[0];
    const dm = (await service.api(token, "POST", "/v1/dms", { botId: member })).dm;
    expect((await service.api(token, "GET", "/v1/dms")).dms.map((d: { id: string }) => d.id)).toEqual([dm.id]);
  });

  it("deletes a room with two presses", async () => {
    await page.getByRole("button", { name: /^Hidden/ }).click();
    await rowMenu(roomId);
    await page.getByRole("menuitem", { name: "Delete" }).click();
    await page.getByRole("menuitem", { name: /Press again/ }).click();
    await expect.poll(() => row(roomId).count()).toBe(0);
    const gone = await fetch(`${service.url}/v1/groups/${roomId}`, { headers: { Authorization: `Bearer ${token}` } });
    expect(gone.status).toBe(404);
  });
});
