// Signing in inside the real window: the desktop gate on a first start, the
// native start address handed to the system browser, and the deep link of the
// browser flow delivered by a second start of the program. The local service
// answers over HTTPS on the origin the build was configured with.
import { execFile, spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import https from "node:https";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { buildDir, startDesktop, type DesktopApp } from "../support/desktop";

// MORVEX_SERVICE_BIN: a service binary from another build folder (the build folder still gives the certificates).
const serviceBin = process.env.MORVEX_SERVICE_BIN ? path.resolve(process.env.MORVEX_SERVICE_BIN) : path.join(buildDir, "morvex-bot-service");
const pki = path.join(buildDir, "pki");
const run = promisify(execFile);

/** The origin the desktop build sends its API traffic to (MORVEX_WEB_ORIGIN of its cache). */
function configuredOrigin(): URL {
  const cache = readFileSync(path.join(buildDir, "CMakeCache.txt"), "utf8");
  const m = /^MORVEX_WEB_ORIGIN:STRING=(.*)$/m.exec(cache);
  return new URL(m?.[1]?.trim() || "https://localhost:3443");
}

interface Service {
  origin: string;
  log: string[];
  dataDir: string;
  child: ChildProcess;
}

async function startHttpsService(origin: URL): Promise<Service> {
  // The desktop build talks to one fixed origin, so the service has to answer on its port.
  const port = Number(origin.port || 443);
  const dataDir = mkdtempSync(path.join(tmpdir(), "morvex-desktop-session-"));
  const child = spawn(
    serviceBin,
    [
      "--data-dir", dataDir,
      "--http", "127.0.0.1:0",
      "--https", `127.0.0.1:${port}`,
      "--tls-cert", path.join(pki, "localhost.pem"),
      "--tls-key", path.join(pki, "localhost-key.pem"),
    ],
    { stdio: ["ignore", "pipe", "pipe"] },
  );
  const log: string[] = [];
  await new Promise<void>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`service did not start: ${log.join("")}`)), 15_000);
    const onData = (chunk: Buffer) => {
      log.push(...chunk.toString().split("\n").filter(Boolean));
      if (log.some((l) => l.includes("listening"))) {
        clearTimeout(timer);
        resolve();
      }
    };
    child.stdout?.on("data", onData);
    child.stderr?.on("data", onData);
    child.once("exit", (code) =>
      reject(new Error(`service on ${origin.origin} exited ${code} (port taken, e.g. by \`make run\`?): ${log.join("\n")}`)),
    );
  });
  return { origin: origin.origin, log, dataDir, child };
}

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

const ready = existsSync(serviceBin) && existsSync(path.join(buildDir, "morvex-bot"));

let service: Service;

beforeAll(async () => {
  if (ready) service = await startHttpsService(configuredOrigin());
}, 30_000);

afterAll(async () => {
  if (service && service.child.exitCode === null) {
    const done = new Promise((r) => service.child.once("exit", r));
    service.child.kill("SIGTERM");
    await done;
  }
  if (service) rmSync(service.dataDir, { recursive: true, force: true });
});

describe.skipIf(!ready)("sign-in in the desktop window", () => {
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
    const expected = `${service.origin}/api/morvex-bot/v1/auth/native-start?scheme=morvex-bot&platform=desktop`;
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

describe.skipIf(!ready)("a start with the launch deep link (as `make run` does)", () => {
  let app: DesktopApp;

  afterAll(async () => {
    await app?.close();
  });

  it("lands in the workspace signed in as the owner", async () => {
    const token = (await run(serviceBin, ["token", "--data-dir", service.dataDir])).stdout.trim();
    app = await startDesktop({ args: [`morvex-bot://auth?token=${encodeURIComponent(token)}`] });
    await app.waitFor(`return !!document.querySelector(".cb-shell") && document.body.textContent.includes("Chief of Staff")`, 30_000);
    expect(await app.executeScript(`return location.search`)).toBe("");
    expect(await app.executeScript(`return localStorage.getItem("morvex-bot.token")`)).toBe(token);
    await app.screenshot(path.join(tmpdir(), "morvex-desktop-launch-link-view.png"));
  }, 90_000);
});
