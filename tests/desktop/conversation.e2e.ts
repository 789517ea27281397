// A conversation in the real window: the turn travels through direct_cloud_fetch, so its
// events arrive with the finished reply and are applied together; the typing indicator
// shows until then.
import { execFile, spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { buildDir, startDesktop, type DesktopApp } from "../support/desktop";

const serviceBin = path.join(buildDir, "morvex-bot-service");
const pki = path.join(buildDir, "pki");
const run = promisify(execFile);
const ready =
  existsSync(serviceBin) && existsSync(path.join(buildDir, "morvex-bot"));

function configuredOrigin(): URL {
  const cache = readFileSync(path.join(buildDir, "CMakeCache.txt"), "utf8");
  const m = /^MORVEX_WEB_ORIGIN:STRING=(.*)$/m.exec(cache);
  return new URL(m?.[1]?.trim() || "https://localhost:3443");
}

let child: ChildProcess | null = null;
let dataDir = "";
const log: string[] = [];

async function startHttpsService(origin: URL): Promise<void> {
  dataDir = mkdtempSync(path.join(tmpdir(), "morvex-desktop-conversation-"));
  child = spawn(
    serviceBin,
    [
      "--data-dir",
      dataDir,
      "--http",
      "127.0.0.1:0",
      "--https",
      `127.0.0.1:${origin.port || 443}`,
      "--tls-cert",
      path.join(pki, "localhost.pem"),
      "--tls-key",
      path.join(pki, "localhost-key.pem"),
      "--turn-step-ms",
      "60",
    ],
    { stdio: ["ignore", "pipe", "pipe"] },
  );
  await new Promise<void>((resolve, reject) => {
    const timer = setTimeout(
      () => reject(new Error(`service did not start: ${log.join("\n")}`)),
      15_000,
    );
    const onData = (chunk: Buffer) => {
      log.push(...chunk.toString().split("\n").filter(Boolean));
      if (log.some((l) => l.includes("listening"))) {
        clearTimeout(timer);
        resolve();
      }
    };
    child!.stdout?.on("data", onData);
    child!.stderr?.on("data", onData);
    child!.once("exit", (code) =>
      reject(
        new Error(`service exited ${code} (port taken?): ${log.join("\n")}`),
      ),
    );
  });
}

beforeAll(async () => {
  if (ready) await startHttpsService(configuredOrigin());
}, 30_000);

afterAll(async () => {
  if (child && child.exitCode === null) {
    const done = new Promise((r) => child!.once("exit", r));
    child.kill("SIGTERM");
    await done;
  }
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

describe.skipIf(!ready)("a conversation in the desktop window", () => {
  let app: DesktopApp;

  beforeAll(async () => {
    const token = (
      await run(serviceBin, ["token", "--data-dir", dataDir])
    ).stdout.trim();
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
      log.some((l) =>
        l.includes("POST /api/morvex-bot/v1/bots/chief-of-staff/chat"),
      ),
    ).toBe(true);
    await new Promise((r) => setTimeout(r, 1000));
    await app.windowScreenshot(
      path.join(tmpdir(), "morvex-desktop-conversation.png"),
    );
  }, 60_000);
});
