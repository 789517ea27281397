// Rooms and staff bots in the real window against the local service: "New room" makes
// a room whose members each answer a message under their own names, and "Hire a new
// bot" adds a bot that the roster then lists and selects.
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { requireDesktop, startDesktop, type DesktopApp } from "../support/desktop";
import { configuredOrigin, startService, type LocalService } from "../support/service";

const shot = (name: string) => path.join(tmpdir(), `morvex-desktop-${name}.png`);

describe("rooms and bots in the desktop window", () => {
  requireDesktop({ service: true });
  let service: LocalService;
  let app: DesktopApp;
  let token: string;

  const api = <T>(method: string, p: string) => service.api(method, p, undefined, token) as Promise<T>;

  beforeAll(async () => {
    // No upstream model: the demo engine answers for every member.
    service = await startService({ httpsPort: Number(configuredOrigin().port || 443) });
    token = await service.token();
    app = await startDesktop({ args: [`morvex-bot://auth?token=${encodeURIComponent(token)}`] });
    await app.waitFor(`return !!document.querySelector(".cb-composer-input")`, 30_000);
  }, 90_000);

  afterAll(async () => {
    await app?.close();
    await service?.stop();
  });

  it("makes a room, and a message there is answered by more than one member", async () => {
    await app.clickNamed(".cb-sidebar", "button", "New room", 15_000);
    await app.waitFor(`return !!document.querySelector("[role=dialog] input[type=checkbox]")`, 15_000);
    await app.clickNamed("[role=dialog]", "button", "Create room", 15_000);
    await app.waitFor(`return !document.querySelector("[role=dialog]")`, 15_000);

    const { groups } = await api<{ groups: { id: string; name: string; memberIds: string[] }[] }>("GET", "/v1/groups");
    const room = groups.find((g) => g.name === "War room")!;
    expect(room.memberIds.length).toBeGreaterThanOrEqual(2);
    await app.waitFor(`return !!document.querySelector(".cb-conversation[data-bot-id='${room.id}']")`, 15_000);

    await app.click(".cb-composer-input");
    await app.keys(".cb-composer-input", "Who takes the press kit?\uE007");
    await app.waitFor(
      `return new Set([...document.querySelectorAll(".cb-speaker")].map((s) => s.textContent.trim())).size >= 2`,
      30_000,
    );
    const speakers = await app.executeScript<string[]>(
      `return [...document.querySelectorAll(".cb-speaker")].map((s) => s.textContent.trim())`,
    );
    expect(new Set(speakers).size).toBeGreaterThanOrEqual(2);
    await app.screenshot(shot("room-two-speakers"));
  }, 120_000);

  it("hires a bot through the dialog and the roster lists and selects it", async () => {
    await app.clickNamed(".cb-sidebar", "button", "Add", 15_000);
    // Add opens the scenario gallery; its footer leads to the blank dialog.
    await app.waitFor(`return !!document.querySelector("[role=dialog] .pb-grid")`, 15_000);
    await app.clickNamed("[role=dialog]", "button", "Blank custom staff", 15_000);
    await app.waitFor(`return !!document.querySelector("[role=dialog] .bt-fields input")`, 15_000);
    await app.click("[role=dialog] .bt-fields input");
    await app.keys("[role=dialog] .bt-fields input", "Desk Clerk");
    await app.clickNamed("[role=dialog]", "button", "Hire bot", 15_000);
    await app.waitFor(`return !document.querySelector("[role=dialog]")`, 15_000);

    const { bots } = await api<{ bots: { id: string; name: string }[] }>("GET", "/v1/bots");
    const hired = bots.find((b) => b.name === "Desk Clerk")!;
    expect(hired).toBeTruthy();
    await app.waitFor(
      `const row = document.querySelector(".cb-sidebar .cb-row[data-id='${hired.id}']");
       return !!row && row.getAttribute("data-selected") === "true" && row.textContent.includes("Desk Clerk")`,
      15_000,
    );
    await app.screenshot(shot("bot-hired"));
  }, 60_000);
});
