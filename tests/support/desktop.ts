/**
 * Drives the real desktop program (build/morvex-bot) through WebKitWebDriver.
 *
 * Run desktop suites inside a display and a D-Bus session:
 *   MORVEX_BUILD=build MORVEX_FORCE_XVFB=1 scripts/with-display.sh npm run test:desktop
 * MORVEX_BUILD names the build folder (default "build").
 *
 *   const app = await startDesktop();          // window open, page script running
 *   await app.executeScript("return document.title");
 *   await app.invoke("os_permission_status");  // → { ok: true, value } | { ok: false, error }
 *   await app.click("a#help");
 *   await app.close();
 *
 * API
 * - startDesktop(options?) → DesktopApp. Starts WebKitWebDriver on a free port and a
 *   session that launches `morvex-bot --automation [...options.args]`, then waits until the
 *   page's bridge is present. Every app gets fresh XDG data/config/cache folders (so local
 *   storage starts empty) and a default URL handler that only records what it is asked to
 *   open (see openedUrls). options.env adds environment variables for the program.
 * - DesktopApp.executeScript(body, ...args): runs `body` as a function body in the page
 *   (use `return`); resolves with its JSON result. Promises returned by the body are awaited.
 *   Results keep the key order of objects (they travel as JSON text), so DOM elements and
 *   functions can't be returned.
 * - DesktopApp.executeAsyncScript(body, ...args): the last argument is the callback to call
 *   with the result (`arguments[arguments.length - 1](value)`).
 * - DesktopApp.invoke(cmd, args?): calls window.__MORVEX_HOST__.invoke in the page and
 *   resolves with { ok: true, value } or { ok: false, error } (never rejects on a rejection).
 * - DesktopApp.find(css) → element id; click(cssOrId); keys(cssOrId, text) types into an
 *   element; pressKeys(text) types into whatever has the focus (WebDriver key codes
 *   such as "\uE007" for Enter work in both).
 * - DesktopApp.waitFor(body, timeoutMs?): polls executeScript(body) until it is truthy.
 * - DesktopApp.hasNamed(scope, css, text): whether an element is named `text` (aria-label,
 *   else text); clickNamed(scope, css, text, timeoutMs?) waits for it and clicks it.
 * - DesktopApp.inFrame(css, body, ...args): executeScript inside the frame `css` names,
 *   whatever its origin; the page's own context is restored afterwards.
 * - DesktopApp.screenshot(file?): PNG of the web view (WebDriver); windowScreenshot(file):
 *   PNG of the whole X screen with the real window (`import -window root`).
 * - DesktopApp.launchAgain(args, timeoutMs?, env?): starts the binary a second time with
 *   `args` (no --automation) in the same display and D-Bus session (env overrides
 *   variables); resolves with { code, signal, stdout, stderr, ms } once it exits.
 * - DesktopApp.openedUrls(): URLs handed to the system browser so far (the recorder).
 * - DesktopApp.stealFocus(): opens a second, separate program window that takes the
 *   keyboard focus; resolves with a function that closes it.
 * - DesktopApp.mainWindowCount(): number of top-level X windows titled "Morvex Bot".
 * - DesktopApp.close(): ends the session (closing the program) and the driver.
 * - binaryPath, buildDir: where the program under test lives.
 */
import { spawn, execFile, type ChildProcess } from "node:child_process";
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const run = promisify(execFile);
const repo = path.resolve(
  path.dirname(fileURLToPath(import.meta.url)),
  "../..",
);
export const buildDir = path.resolve(repo, process.env.MORVEX_BUILD ?? "build");
export const binaryPath = path.join(buildDir, "morvex-bot");

/**
 * The suites that need the desktop program (and, with `service`, the local
 * service) call this first: a missing prerequisite fails the suite loudly
 * instead of skipping it.
 */
export function requireDesktop(opts: { service?: boolean } = {}): void {
  const missing: string[] = [];
  if (!existsSync(binaryPath)) missing.push(binaryPath);
  const service = path.join(buildDir, "morvex-bot-service");
  if (opts.service && !existsSync(service)) missing.push(service);
  if (missing.length > 0) {
    throw new Error(`missing ${missing.join(", ")}: build them first (make build, or set MORVEX_BUILD)`);
  }
}

/**
 * The local build: the service origin on localhost and the local root
 * embedded, so the program trusts a localhost server with the build's
 * certificate. The desktop suites are written against it; any other build
 * fails them loudly.
 */
export function requireLocalBuild(): void {
  requireDesktop();
  const cachePath = path.join(buildDir, "CMakeCache.txt");
  const cache = existsSync(cachePath) ? readFileSync(cachePath, "utf8") : "";
  const local =
    /^MORVEX_WEB_ORIGIN:STRING=https:\/\/localhost(:\d+)?$/m.test(cache) &&
    /^MORVEX_TRUST_LOCAL_ROOT:BOOL=ON$/m.test(cache) &&
    existsSync(path.join(buildDir, "pki", "localhost.pem"));
  if (!local) {
    throw new Error(
      `${buildDir} is not the local build (MORVEX_WEB_ORIGIN=https://localhost:PORT with MORVEX_TRUST_LOCAL_ROOT=ON and its pki/): the desktop suites need it`,
    );
  }
}
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export interface StartOptions {
  /** Arguments after --automation, e.g. a deep link for the first instance. */
  args?: string[];
  /** Extra environment for the program. */
  env?: Record<string, string>;
  /** How long to wait for the page's bridge (ms). */
  readyTimeoutMs?: number;
}

export interface LaunchResult {
  code: number | null;
  signal: NodeJS.Signals | null;
  stdout: string;
  stderr: string;
  ms: number;
}

export type InvokeResult =
  { ok: true; value: unknown } | { ok: false; error: string };

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// One shader and web cache for every program a test run starts (start-up is
// much slower with an empty one); data and config are fresh per program.
let sharedCache: string | null = null;
function cacheDir(): string {
  if (!sharedCache) {
    sharedCache = mkdtempSync(path.join(tmpdir(), "morvex-desktop-cache-"));
    process.on("exit", () =>
      rmSync(sharedCache!, { recursive: true, force: true }),
    );
  }
  return sharedCache;
}

/** Pids of running processes started from `binary` whose parent is `parent`. */
function childrenRunning(parent: number, binary: string): number[] {
  const found: number[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === parent && readlinkSync(`/proc/${entry}/exe`) === binary)
        found.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

/** Fresh XDG folders and a default URL handler that records instead of opening. */
function makeProfile(): {
  dir: string;
  env: Record<string, string>;
  log: string;
} {
  const dir = mkdtempSync(path.join(tmpdir(), "morvex-desktop-"));
  const data = path.join(dir, "data");
  const config = path.join(dir, "config");
  const cache = cacheDir();
  const apps = path.join(data, "applications");
  for (const d of [data, config, apps]) mkdirSync(d, { recursive: true });
  const log = path.join(dir, "opened-urls.log");
  const recorder = path.join(dir, "record-url.sh");
  writeFileSync(
    recorder,
    `#!/bin/sh\nfor u in "$@"; do printf '%s\\n' "$u" >> '${log}'; done\n`,
  );
  chmodSync(recorder, 0o755);
  const schemes = ["http", "https", "mailto", "tel"];
  writeFileSync(
    path.join(apps, "morvex-test-url-recorder.desktop"),
    [
      "[Desktop Entry]",
      "Type=Application",
      "Name=URL recorder",
      `Exec=${recorder} %u`,
      `MimeType=${schemes.map((s) => `x-scheme-handler/${s};`).join("")}`,
      "NoDisplay=true",
      "",
    ].join("\n"),
  );
  const defaults = schemes.map(
    (s) => `x-scheme-handler/${s}=morvex-test-url-recorder.desktop`,
  );
  writeFileSync(
    path.join(config, "mimeapps.list"),
    `[Default Applications]\n${defaults.join("\n")}\n`,
  );
  return {
    dir,
    log,
    env: {
      XDG_DATA_HOME: data,
      XDG_CONFIG_HOME: config,
      XDG_CACHE_HOME: cache,
    },
  };
}

class WebDriverError extends Error {}

// WebDriver answers hold any JSON value.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type WireValue = any;

function decode(text: unknown): unknown {
  if (typeof text !== "string" || text === "undefined") return undefined;
  return JSON.parse(text);
}

export class DesktopApp {
  private exited = false;
  /** The program's process id (the driver's child). */
  pid: number | null = null;

  constructor(
    private readonly driver: ChildProcess,
    private readonly base: string,
    readonly sessionId: string,
    readonly profileDir: string,
    private readonly urlLog: string,
    readonly env: NodeJS.ProcessEnv,
  ) {
    driver.on("exit", () => (this.exited = true));
  }

  private async request(
    method: string,
    route: string,
    body?: unknown,
  ): Promise<WireValue> {
    const res = await fetch(`${this.base}/session/${this.sessionId}${route}`, {
      method,
      headers:
        body === undefined ? undefined : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = (await res.json()) as {
      value: { error?: string; message?: string } | null;
    };
    if (!res.ok) {
      const v = json.value ?? {};
      throw new WebDriverError(
        `${method} ${route}: ${v.error ?? res.status}: ${v.message ?? ""}`,
      );
    }
    return json.value;
  }

  // WebDriver's own result encoding does not keep the key order of objects, so
  // results travel as JSON text and are parsed here (key order kept; values
  // that JSON can't hold, such as elements and functions, do not survive).
  async executeScript<T = unknown>(
    body: string,
    ...args: unknown[]
  ): Promise<T> {
    const script = `const __result = (async function () { ${body}\n}).apply(this, arguments);
      return Promise.resolve(__result).then((v) => v === undefined ? "undefined" : JSON.stringify(v));`;
    return decode(
      await this.request("POST", "/execute/sync", { script, args }),
    ) as T;
  }

  async executeAsyncScript<T = unknown>(
    body: string,
    ...args: unknown[]
  ): Promise<T> {
    const script = `const __args = Array.from(arguments);
      const __done = __args.pop();
      __args.push((v) => __done(v === undefined ? "undefined" : JSON.stringify(v)));
      (function () { ${body}\n}).apply(this, __args);`;
    return decode(
      await this.request("POST", "/execute/async", { script, args }),
    ) as T;
  }

  invoke(cmd: string, args?: unknown): Promise<InvokeResult> {
    return this.executeAsyncScript<InvokeResult>(
      `const done = arguments[arguments.length - 1];
       window.__MORVEX_HOST__.invoke(arguments[0], arguments[1] === null ? undefined : arguments[1])
         .then((value) => done({ ok: true, value: value === undefined ? null : value }),
               (error) => done({ ok: false, error: typeof error === "string" ? error : String(error) }));`,
      cmd,
      args === undefined ? null : args,
    );
  }

  async waitFor(body: string, timeoutMs = 10_000): Promise<unknown> {
    const until = Date.now() + timeoutMs;
    let last: unknown;
    for (;;) {
      try {
        last = await this.executeScript(body);
        if (last) return last;
      } catch (e) {
        last = e;
      }
      if (Date.now() > until)
        throw new Error(`waitFor timed out: ${body} (last: ${String(last)})`);
      await sleep(100);
    }
  }

  /** Runs `body` like executeScript, inside the frame that `css` names (of any origin). */
  async inFrame<T = unknown>(css: string, body: string, ...args: unknown[]): Promise<T> {
    const id = await this.find(css);
    await this.request("POST", "/frame", { id: { [ELEMENT]: id } });
    try {
      return await this.executeScript<T>(body, ...args);
    } finally {
      // Back to the top: a frame that reloaded meanwhile has no parent to go back from,
      // and the session would stay in it.
      await this.request("POST", "/frame", { id: null });
    }
  }

  async find(css: string): Promise<string> {
    const value = await this.request("POST", "/element", {
      using: "css selector",
      value: css,
    });
    return value[ELEMENT];
  }

  private async element(cssOrId: string): Promise<string> {
    return /^[0-9a-f-]{20,}$/i.test(cssOrId) ? cssOrId : this.find(cssOrId);
  }

  /** True (and the element marked `data-pick`) when an element under `scope` matching
   *  `css` is named `text`: its aria-label, else its text. */
  async hasNamed(scope: string, css: string, text: string): Promise<boolean> {
    return this.executeScript<boolean>(
      `const [scope, css, text] = arguments;
       document.querySelectorAll("[data-pick]").forEach((e) => e.removeAttribute("data-pick"));
       const hit = [...document.querySelectorAll(scope + " " + css)].find(
         (e) => (e.getAttribute("aria-label") ?? e.textContent).trim() === text,
       );
       if (hit) hit.setAttribute("data-pick", "1");
       return !!hit;`,
      scope,
      css,
      text,
    );
  }

  /** Waits until hasNamed finds the element, then clicks it. */
  async clickNamed(scope: string, css: string, text: string, timeoutMs = 20_000): Promise<void> {
    const until = Date.now() + timeoutMs;
    while (!(await this.hasNamed(scope, css, text).catch(() => false))) {
      if (Date.now() > until) throw new Error(`no ${css} named "${text}" in ${scope}`);
      await sleep(100);
    }
    await this.click("[data-pick]");
  }

  async click(cssOrId: string): Promise<void> {
    await this.request(
      "POST",
      `/element/${await this.element(cssOrId)}/click`,
      {},
    );
  }

  async keys(cssOrId: string, text: string): Promise<void> {
    await this.request(
      "POST",
      `/element/${await this.element(cssOrId)}/value`,
      { text },
    );
  }

  async pressKeys(text: string): Promise<void> {
    const actions = [...text].flatMap((ch) => [
      { type: "keyDown", value: ch },
      { type: "keyUp", value: ch },
    ]);
    await this.request("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions }],
    });
    await this.request("DELETE", "/actions");
  }

  async screenshot(file?: string): Promise<Buffer> {
    const png = Buffer.from(await this.request("GET", "/screenshot"), "base64");
    if (file) writeFileSync(file, png);
    return png;
  }

  async windowScreenshot(file: string): Promise<void> {
    await run("import", ["-window", "root", file], { env: this.env });
  }

  launchAgain(
    args: string[],
    timeoutMs = 20_000,
    env: Record<string, string> = {},
  ): Promise<LaunchResult> {
    return new Promise((resolve, reject) => {
      const started = Date.now();
      const child = spawn(binaryPath, args, {
        env: { ...this.env, ...env },
        stdio: ["ignore", "pipe", "pipe"],
      });
      let stdout = "";
      let stderr = "";
      child.stdout.on("data", (d) => (stdout += d));
      child.stderr.on("data", (d) => (stderr += d));
      const timer = setTimeout(() => {
        child.kill("SIGKILL");
        reject(new Error(`second start did not exit within ${timeoutMs} ms`));
      }, timeoutMs);
      child.on("error", reject);
      child.on("exit", (code, signal) => {
        clearTimeout(timer);
        resolve({ code, signal, stdout, stderr, ms: Date.now() - started });
      });
    });
  }

  openedUrls(): string[] {
    if (!existsSync(this.urlLog)) return [];
    return readFileSync(this.urlLog, "utf8").split("\n").filter(Boolean);
  }

  async stealFocus(): Promise<() => Promise<void>> {
    // A separate instance of the program (automation never defers to a running
    // one) opens its own window, which takes the keyboard focus when shown.
    const thief = spawn(binaryPath, ["--automation"], {
      env: this.env,
      stdio: "ignore",
    });
    const before = await this.mainWindowCount();
    const until = Date.now() + 15_000;
    while ((await this.mainWindowCount()) <= before && Date.now() < until)
      await sleep(100);
    await sleep(300);
    return async () => {
      thief.kill("SIGTERM");
      await new Promise((r) =>
        thief.exitCode !== null ? r(null) : thief.on("exit", r),
      );
    };
  }

  async mainWindowCount(): Promise<number> {
    const { stdout } = await run("xwininfo", ["-root", "-children"], {
      env: this.env,
    });
    return stdout.split("\n").filter((l) => /"Morvex Bot": \(/.test(l)).length;
  }

  async close(): Promise<void> {
    try {
      if (!this.exited) await this.request("DELETE", "");
    } catch {
      // the program may be gone already
    }
    // Wait for the program itself to end before its folders go away.
    const until = Date.now() + 5_000;
    while (
      this.pid !== null &&
      existsSync(`/proc/${this.pid}`) &&
      Date.now() < until
    ) {
      await sleep(50);
    }
    if (this.pid !== null && existsSync(`/proc/${this.pid}`)) {
      try {
        process.kill(this.pid, "SIGKILL");
      } catch {
        // ended meanwhile
      }
    }
    if (!this.exited) {
      this.driver.kill("SIGTERM");
      await new Promise((r) =>
        this.exited ? r(null) : this.driver.on("exit", r),
      );
    }
    rmSync(this.profileDir, {
      recursive: true,
      force: true,
      maxRetries: 5,
      retryDelay: 100,
    });
  }
}

export async function startDesktop(
  options: StartOptions = {},
): Promise<DesktopApp> {
  if (!existsSync(binaryPath))
    throw new Error(`${binaryPath} is missing; build it first`);
  const profile = makeProfile();
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    ...profile.env,
    ...options.env,
  };
  const port = await freePort();
  const driver = spawn(
    "WebKitWebDriver",
    [`--port=${port}`, "--host=127.0.0.1"],
    {
      env,
      stdio: ["ignore", "ignore", "pipe"],
    },
  );
  let driverLog = "";
  driver.stderr?.on("data", (d) => (driverLog += d));
  const base = `http://127.0.0.1:${port}`;
  try {
    const until = Date.now() + 15_000;
    for (;;) {
      try {
        const res = await fetch(`${base}/status`);
        if (res.ok) break;
      } catch {
        // not listening yet
      }
      if (Date.now() > until)
        throw new Error(`WebKitWebDriver did not start: ${driverLog}`);
      await sleep(50);
    }
    const res = await fetch(`${base}/session`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({
        capabilities: {
          alwaysMatch: {
            "webkitgtk:browserOptions": {
              binary: binaryPath,
              args: ["--automation", ...(options.args ?? [])],
            },
          },
        },
      }),
    });
    const json = (await res.json()) as { value: { sessionId: string } };
    if (!res.ok)
      throw new Error(
        `cannot start a session: ${JSON.stringify(json.value)} ${driverLog}`,
      );
    const app = new DesktopApp(
      driver,
      base,
      json.value.sessionId,
      profile.dir,
      profile.log,
      env,
    );
    app.pid = childrenRunning(driver.pid!, binaryPath)[0] ?? null;
    await app.waitFor(
      "return !!window.__MORVEX_HOST__ && document.readyState === 'complete'",
      options.readyTimeoutMs ?? 20_000,
    );
    // A returning user's profile: the first-run welcome does not cover the workspace.
    await app.executeScript(
      `try { localStorage.setItem("morvex-bot.onboarded", "1"); } catch (e) { /* storage blocked */ }`,
    );
    return app;
  } catch (e) {
    driver.kill("SIGKILL");
    rmSync(profile.dir, { recursive: true, force: true });
    throw e;
  }
}
