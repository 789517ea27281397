// Signing in inside the real window: the desktop gate on a first start, the
// native start address handed to the system browser, and the deep link of the
// browser flow delivered by a second start of the program. The local service
// answers over HTTPS on the origin the build was configured with.
import { existsSync, readFileSync } from "node:fs";
import https from "node:https";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { buildDir, startDesktop, type DesktopApp } from "../support/desktop";
import { configuredOrigin, envServiceBinary, pkiDir as pki, startService, type LocalService } from "../support/service";

// MORVEX_SERVICE_BIN: a service binary from another build folder (the build folder still gives the certificates).
const serviceBin = envServiceBinary();

/** Goes through the service's browser sign-in page as a person would, returning its deep link. */
function finishBrowserFlow(startUrl: string): Promise<string> {
  const url = new URL(startUrl);
  const form = new URLSearchParams({ scheme: url.searchParams.get("scheme") ?? "", platform: url.searchParams.get("platform") ?? "" });
  return new Promise((resolve, reject) => {
    const req = https.request(
      url,
      { method: "POST", ca: readFileSync(path.join(pki, "root.pem")), headers: { "content-type": "application/x-www-form-urlencoded" } },
      (res) => {
        let body = "";
        res.on("data", (c: Buffer) => (body += c.toString()));
        res.on("end", () => {
          const m = /id="open" href="([^"]+)"/.exec(body);
          if (!m) reject(new Error(`no deep link in the sign-in page (${res.statusCode}): ${body.slice(0, 300)}`));
          else resolve(m[1].replace(/&amp;/g, "&"));
        });
      },
    );
    req.on("error", reject);
    req.end(form.toString());
  });
}

/** Lets the window paint what the page already shows before the screen is captured. */
const settle = () => new Promise((r) => setTimeout(r, 1500));

// A missing program or service fails the suite here rather than skipping it.
function requirePrograms(): void {
  const missing = [serviceBin, path.join(buildDir, "morvex-bot")].filter((p) => !existsSync(p));
  if (missing.length > 0) throw new Error(`missing ${missing.join(", ")}: build them first`);
}

let service: LocalService;
let origin: URL;

beforeAll(async () => {
  requirePrograms();
  // The desktop build talks to one fixed origin, so the service has to answer on its port.
  origin = configuredOrigin();
  service = await startService({ serviceBin, httpsPort: Number(origin.port || 443), quiet: false });
}, 30_000);

afterAll(async () => {
  await service?.stop();
});

describe("sign-in in the desktop window", () => {
  let app: DesktopApp;

  beforeAll(async () => {
    app = await startDesktop();
  }, 60_000);

  afterAll(async () => {
    await app?.close();
  });

  it("a first start shows the desktop sign-in gate and creates no guest", async () => {
    await app.waitFor(`return !!document.querySelector('[data-gate="login"][data-form="desktop"]')`, 30_000);
    await expect.poll(() => service.log.some((l) => l.includes("GET /api/morvex-bot/v1/bootstrap 401")), { timeout: 10_000 }).toBe(true);
    expect(service.log.filter((l) => /\/v1\/auth\/(guest|morvex)/.test(l))).toEqual([]);
    await settle();
    await app.windowScreenshot(path.join(tmpdir(), "morvex-desktop-sign-in.png"));
    await app.screenshot(path.join(tmpdir(), "morvex-desktop-sign-in-view.png"));
  });

  it("\"Sign in with Morvex\" opens the native start address in the system browser", async () => {
    await app.executeScript(
      `const b = [...document.querySelectorAll("button")].find((x) => x.textContent === "Sign in with Morvex"); b.click(); return true;`,
    );
    const expected = `${origin.origin}/api/morvex-bot/v1/auth/native-start?scheme=morvex-bot&platform=desktop`;
    for (let i = 0; i < 50 && !app.openedUrls().includes(expected); i++) await new Promise((r) => setTimeout(r, 200));
    expect(app.openedUrls()).toContain(expected);
  });

  it("a second start with the flow's deep link reloads the page signed in, roster shown, all calls over the direct transport", async () => {
    const [startUrl] = app.openedUrls().filter((u) => u.includes("/v1/auth/native-start"));
    const link = await finishBrowserFlow(startUrl);
    expect(link).toMatch(/^morvex-bot:\/\/auth\?token=/);
    const second = await app.launchAgain([link]);
    expect(second.code).toBe(0);
    await app.waitFor(`return !!document.querySelector(".cb-shell") && document.body.textContent.includes("Chief of Staff")`, 30_000);
    expect(await app.executeScript(`return location.search`)).toBe("");
    // The web view's own network stack saw no API request: each went through direct_cloud_fetch.
    const ownFetches = await app.executeScript(
      `return performance.getEntriesByType("resource").map((e) => e.name).filter((n) => n.includes("/v1/"))`,
    );
    expect(ownFetches).toEqual([]);
    await settle();
    await app.windowScreenshot(path.join(tmpdir(), "morvex-desktop-signed-in.png"));
  }, 90_000);
});

describe("a start with the launch deep link (as `make run` does)", () => {
  let app: DesktopApp;

  afterAll(async () => {
    await app?.close();
  });

  it("lands in the workspace signed in as the owner", async () => {
    const token = await service.token();
    app = await startDesktop({ args: [`morvex-bot://auth?token=${encodeURIComponent(token)}`] });
    await app.waitFor(`return !!document.querySelector(".cb-shell") && document.body.textContent.includes("Chief of Staff")`, 30_000);
    expect(await app.executeScript(`return location.search`)).toBe("");
    expect(await app.executeScript(`return localStorage.getItem("morvex-bot.token")`)).toBe(token);
    await app.screenshot(path.join(tmpdir(), "morvex-desktop-launch-link-view.png"));
  }, 90_000);
});
