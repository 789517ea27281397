// Alerts in the real window: a background task of a bot the user is not looking at
// finishes, and the page raises a desktop notification through the host, which the
// test's D-Bus session carries to org.freedesktop.Notifications.
import { spawn, type ChildProcess } from "node:child_process";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { requireDesktop, startDesktop, type DesktopApp } from "../support/desktop";
import { configuredOrigin, startService, type LocalService } from "../support/service";

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

describe("desktop notifications", () => {
  requireDesktop({ service: true });
  let service: LocalService;
  let app: DesktopApp;
  let monitor: ChildProcess | undefined;

  beforeAll(async () => {
    service = await startService({ httpsPort: Number(configuredOrigin().port || 443) });
    const token = await service.token();
    app = await startDesktop({ args: [`morvex-bot://auth?token=${encodeURIComponent(token)}`] });
    await app.waitFor(`return !!document.querySelector(".nt-bell")`, 30_000);
  }, 90_000);

  afterAll(async () => {
    monitor?.kill();
    await app?.close();
    await service?.stop();
  });

  it("a finished background task of another bot raises a desktop notification", async () => {
    const selected = await app.executeScript<string>(
      `return document.querySelector('.cb-sidebar .cb-row[data-selected="true"]')?.getAttribute("data-id") ?? ""`,
    );
    expect(selected).toBe("chief-of-staff");
    monitor = spawn("dbus-monitor", ["--session", "interface='org.freedesktop.Notifications'"], { env: app.env });
    let seen = "";
    monitor.stdout?.on("data", (d) => (seen += d));
    await sleep(500);

    const turn = await service.api("POST", "/v1/bots/research-analyst/chat", {
      text: "/bg Compile the weekly numbers",
      stream: false,
    });
    expect(turn.message).toBeTruthy();

    const until = Date.now() + 45_000;
    while (!/Background task done: Compile the weekly numbers/.test(seen) && Date.now() < until) await sleep(200);
    expect(seen).toMatch(/member=Notify[\s\S]*Background task done: Compile the weekly numbers/);
    // The news stays unread: the user was looking elsewhere.
    const counts = (await service.api("GET", "/v1/notifications?limit=1")).counts;
    expect(counts.byBot["research-analyst"]).toBeGreaterThanOrEqual(1);
  });
});
