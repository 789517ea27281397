// A conversation in the real window: the turn travels through direct_cloud_fetch, so its
// events arrive with the finished reply and are applied together; the typing indicator
// shows until then.
import { existsSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { buildDir, startDesktop, type DesktopApp } from "../support/desktop";
import {
  configuredOrigin,
  serviceBinary,
  startService,
  type LocalService,
} from "../support/service";

const ready =
  existsSync(serviceBinary) && existsSync(path.join(buildDir, "morvex-bot"));

let service: LocalService | null = null;

beforeAll(async () => {
  if (!ready) return;
  // The desktop build talks to one fixed origin, so the service has to answer on its port.
  service = await startService({
    httpsPort: Number(configuredOrigin().port || 443),
    quiet: false,
    turnStepMs: 60,
  });
}, 30_000);

afterAll(async () => {
  await service?.stop();
});

describe.skipIf(!ready)("a conversation in the desktop window", () => {
  let app: DesktopApp;

  beforeAll(async () => {
    const token = await service!.token();
    app = await startDesktop({
      args: [`morvex-bot://auth?token=${encodeURIComponent(token)}`],
    });
    await app.waitFor(
      `return !!document.querySelector(".cb-composer-input")`,
      30_000,
    );
  }, 90_000);

  afterAll(async () => {
    await app?.close();
  });

  it("a turn goes through the direct transport and its reply lands whole", async () => {
    // Note every state the timeline passes through while the turn runs.
    await app.executeScript(`
      window.__seen = { typing: false, partial: [] };
      new MutationObserver(() => {
        if (document.querySelector(".cb-typing")) window.__seen.typing = true;
        const live = document.querySelector("[data-message-id='streaming']");
        if (live) window.__seen.partial.push(live.textContent.length);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
      return true;`);
    await app.click(".cb-composer-input");
    await app.keys(".cb-composer-input", "Summarise my week\uE007");
    await app.waitFor(
      `return document.querySelector(".cb-timeline")?.textContent.includes("demo mode") && !document.querySelector(".cb-composer .cb-stop")`,
      30_000,
    );
    const seen = (await app.executeScript(`return window.__seen`)) as {
      typing: boolean;
      partial: number[];
    };
    expect(seen.typing).toBe(true);
    // All deltas were applied in one go: the live row, if drawn at all, never grew.
    expect(new Set(seen.partial).size).toBeLessThanOrEqual(1);
    const ownFetches = await app.executeScript(
      `return performance.getEntriesByType("resource").map((e) => e.name).filter((n) => n.includes("/v1/"))`,
    );
    expect(ownFetches).toEqual([]);
    expect(
      service!.log.some((l) =>
        l.includes("POST /api/morvex-bot/v1/bots/chief-of-staff/chat"),
      ),
    ).toBe(true);
    await new Promise((r) => setTimeout(r, 1000));
    await app.windowScreenshot(
      path.join(tmpdir(), "morvex-desktop-conversation.png"),
    );
  }, 60_000);
});
