// A bot's computer in the real window: Open computer shows the bot's live display in
// the full-window viewer, Take control lets this window type on it, Hand back returns it.
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { requireDesktop, startDesktop, type DesktopApp } from "../support/desktop";
import { configuredOrigin, startService, type LocalService } from "../support/service";

const shot = (name: string) => path.join(tmpdir(), `morvex-desktop-${name}.png`);

describe("a bot's computer in the desktop window", () => {
  requireDesktop({ service: true });
  let service: LocalService;
  let app: DesktopApp;
  let token: string;
  // eslint-disable-next-line @typescript-eslint/no-explicit-any -- replies are read field by field
  const api = (method: string, p: string, body?: unknown): Promise<any> => service.api(method, p, body, token);

  /** The display as the service sees it now (PNG bytes). */
  async function displayShot(botId: string): Promise<Buffer> {
    const { computer } = await api("POST", `/v1/bots/${botId}/computer/screenshot`, {});
    const res = await fetch(new URL(String(computer.lastScreenshotUrl), service.httpOrigin), {
      headers: { Authorization: `Bearer ${token}` },
    });
    expect(res.status).toBe(200);
    return Buffer.from(await res.arrayBuffer());
  }

  /** Waits until two screenshots a moment apart agree, and returns that picture. */
  async function settledShot(botId: string): Promise<Buffer> {
    let last = await displayShot(botId);
    for (let i = 0; i < 40; i++) {
      await new Promise((r) => setTimeout(r, 500));
      const now = await displayShot(botId);
      if (now.equals(last)) return now;
      last = now;
    }
    throw new Error("the display never settled");
  }

  /** Waits until the viewer in the frame says it is connected to the display. */
  async function viewerConnected(): Promise<void> {
    await expect
      .poll(
        () =>
          app
            .inFrame<string>(".pc-full__frame", `return document.getElementById("status")?.textContent ?? ""`)
            .catch(() => ""),
        { timeout: 30_000, interval: 300 },
      )
      .toMatch(/^Connected/);
  }

  beforeAll(async () => {
    service = await startService({ httpsPort: Number(configuredOrigin().port || 443) });
    token = await service.token();
    app = await startDesktop({ args: [`morvex-bot://auth?token=${encodeURIComponent(token)}`] });
    await app.waitFor(`return !!document.querySelector(".cb-composer-input")`, 30_000);
  }, 90_000);

  afterAll(async () => {
    await app?.close();
    await service?.stop();
  });

  it("opens the computer, takes control and hands it back", async () => {
    const botId = await app.executeScript<string>(
      `return document.querySelector(".cb-conversation")?.getAttribute("data-bot-id") ?? ""`,
    );
    expect(botId).not.toBe("");
    await app.clickNamed(".cb-statusbar", "button", "Open computer");
    await app.waitFor(`return !!document.querySelector(".pc-full__frame")`, 40_000).catch(async (e) => {
      await app.screenshot(shot("computer-no-frame"));
      throw e;
    });
    await viewerConnected();
    // The demo bot works in agent mode: it opens a terminal on its display and types there.
    await api("POST", `/v1/bots/${botId}/chat`, { text: "Check how much disk space is free", mode: "agent", stream: false });
    await app.screenshot(shot("computer-viewer"));

    await app.clickNamed(".pc-full", "button", "Take control (pauses bot)");
    await expect.poll(() => app.hasNamed(".pc-full", "button", "Hand back"), { timeout: 20_000 }).toBe(true);
    await expect.poll(async () => (await api("GET", `/v1/bots/${botId}/computer/control`)).control, { timeout: 15_000 }).not.toBeNull();

    // Keys typed in this window reach the bot's display, once the viewer has come back
    // without the watch-only switch.
    await app.waitFor(`return !document.querySelector(".pc-full__frame")?.getAttribute("src")?.includes("view_only")`);
    await viewerConnected();
    const quiet = await settledShot(botId);
    await app.click(".pc-full__frame");
    await app.pressKeys("echo typed-in-the-window");
    await expect.poll(async () => (await displayShot(botId)).equals(quiet), { timeout: 15_000, interval: 500 }).toBe(false);
    await app.screenshot(shot("computer-control"));

    await app.clickNamed(".pc-full", "button", "Hand back");
    await expect.poll(async () => (await api("GET", `/v1/bots/${botId}/computer/control`)).control, { timeout: 15_000 }).toBeNull();
  }, 180_000);
});
