// The real desktop program under Xvfb: window, page script, single instance,
// deep links, activation events, native commands, links to the system browser
// and the rule that the web view stays on its own origin.
import { execFile, spawn } from "node:child_process";
import { createServer, type Server } from "node:http";
import { createServer as createHttpsServer } from "node:https";
import { promisify } from "node:util";
import {
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
} from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { buildDir, requireLocalBuild, startDesktop, type DesktopApp } from "../support/desktop";
import { repoRoot } from "../support/service";

const run = promisify(execFile);
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// Records the host events the page receives in session storage, so they
// survive the reload the app does when a sign-in link arrives. Call again after
// a reload to listen in the new document.
const RECORD_EVENTS = `
  if (window.__recording) return true;
  window.__recording = true;
  const keep = (kind, value) => {
    const all = JSON.parse(sessionStorage.getItem("test.seen") || "{}");
    (all[kind] = all[kind] || []).push(value);
    sessionStorage.setItem("test.seen", JSON.stringify(all));
  };
  const host = window.__MORVEX_HOST__;
  return Promise.all([
    host.event.listen("deep-link://new-url", (e) => keep("deep-link://new-url", e)),
    host.event.listen("morvex-bot://os-activated", (e) => keep("morvex-bot://os-activated", e)),
    host.deepLink.onOpenUrl((urls) => keep("openUrl", urls)),
  ]).then(() => true);`;
const SEEN = `return JSON.parse(sessionStorage.getItem("test.seen") || "{}")`;
const seenCount = (kind: string) =>
  `return (JSON.parse(sessionStorage.getItem("test.seen") || "{}")[${JSON.stringify(kind)}] || []).length`;
const OWN_ORIGIN = "return location.protocol + '//' + location.host";

describe("desktop host", () => {
  let app: DesktopApp;
  let server: Server;
  let foreign: string;
  const served: string[] = [];

  beforeAll(async () => {
    // A web origin other than the program's own, for the navigation checks.
    server = createServer((req, res) => {
      served.push(req.url ?? "");
      res.setHeader("content-type", "text/html");
      res.end(`<!doctype html><title>foreign</title><script>
        let outcome;
        try {
          const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.morvex;
          if (!h) { outcome = Promise.resolve("no bridge"); }
          else { outcome = h.postMessage({ op: "invoke", cmd: "os_permission_status", args: {} })
                   .then((v) => "answered " + JSON.stringify(v), (e) => "refused: " + (e && e.message || e)); }
        } catch (e) { outcome = Promise.resolve("threw: " + e); }
        outcome.then((r) => parent.postMessage({ frame: r, globals: typeof window.__MORVEX_HOST__ }, "*"));
      </script>`);
    });
    await new Promise<void>((r) => server.listen(0, "127.0.0.1", () => r()));
    const address = server.address();
    foreign = `http://127.0.0.1:${typeof address === "object" && address ? address.port : 0}`;
    app = await startDesktop();
    await app.executeScript(RECORD_EVENTS);
  });

  afterAll(async () => {
    await app?.close();
    server?.close();
  });

  it("opens the main window and runs the page's script with the bridge", async () => {
    const page = await app.executeScript<Record<string, unknown>>(`return {
      href: location.href, title: document.title, secure: window.isSecureContext,
      width: window.innerWidth, height: window.innerHeight,
      internals: typeof window.__MORVEX_HOST_INTERNALS__.invoke,
      notification: Notification.permission,
    };`);
    expect(page).toEqual({
      href: "morvex-bot-app://app/index.html",
      title: "Morvex Bot",
      secure: true,
      width: 1280,
      height: 820,
      internals: "function",
      notification: "granted",
    });
    // The entry script mounted something into the root.
    await app.waitFor(
      "return document.getElementById('root').childElementCount > 0",
    );
    const version = await app.executeScript(
      "return window.__MORVEX_HOST__.app.getVersion()",
    );
    // The program reports the one version the build takes from package.json.
    const pkg = JSON.parse(
      readFileSync(path.join(repoRoot, "package.json"), "utf8"),
    ) as { version: string };
    expect(version).toBe(pkg.version);
    expect(await app.mainWindowCount()).toBe(1);

    // Pictures to look at: the web view (WebDriver) and the real window on the
    // X screen, which must show more than a blank surface.
    await app.waitFor("return document.body.innerText.trim().length > 0");
    const shots = path.join(buildDir, "desktop-shots");
    mkdirSync(shots, { recursive: true });
    const png = await app.screenshot(path.join(shots, "host-webview.png"));
    expect(png.subarray(1, 4).toString()).toBe("PNG");
    const screen = path.join(shots, "host-window.png");
    let spread = 0;
    for (let i = 0; i < 20 && spread < 0.01; i++) {
      await sleep(500);
      await app.windowScreenshot(screen);
      const { stdout } = await run("convert", [
        screen,
        "-crop",
        "1280x820+0+0",
        "-format",
        "%[fx:standard_deviation]",
        "info:",
      ]);
      spread = Number(stdout);
    }
    expect(spread).toBeGreaterThan(0.01);
  });

  it("sets the window's minimum size and icon", async () => {
    const { stdout } = await run(
      "xprop",
      // The icon's width and height instead of its pixels.
      [
        "-name",
        "Morvex Bot",
        "-f",
        "_NET_WM_ICON",
        "32c",
        " = $0 x $1\n",
        "WM_NORMAL_HINTS",
        "_NET_WM_ICON",
      ],
      {
        env: app.env,
        maxBuffer: 16 * 1024 * 1024,
      },
    );
    expect(stdout).toMatch(/minimum size: 900 by 600/);
    expect(stdout).toMatch(/_NET_WM_ICON\(CARDINAL\) = 256 x 256/);
  });

  it("shows desktop notifications through the session's notification service", async () => {
    const monitor = spawn(
      "dbus-monitor",
      ["--session", "interface='org.freedesktop.Notifications'"],
      {
        env: app.env,
      },
    );
    let seen = "";
    monitor.stdout.on("data", (d) => (seen += d));
    try {
      await sleep(500);
      await app.executeScript(`
        window.__MORVEX_HOST__.notification.sendNotification({ title: "Report ready", body: "From the host API" });
        new Notification("Second note", { body: "From the page's Notification" });
        return true;`);
      const until = Date.now() + 5000;
      while (!/Second note/.test(seen) && Date.now() < until) await sleep(100);
      expect(seen).toMatch(
        /member=Notify[\s\S]*Report ready[\s\S]*From the host API/,
      );
      expect(seen).toMatch(/Second note[\s\S]*From the page's Notification/);
    } finally {
      monitor.kill();
    }
  });

  it("a start without a display ends with the fatal message", async () => {
    const r = await app.launchAgain([], 20_000, { DISPLAY: "" });
    expect(r.code, JSON.stringify(r)).not.toBe(0);
    expect(r.stderr).toMatch(/^error while running Morvex Bot: /m);
  });

  it("serves the embedded documents, with index.html for unknown paths", async () => {
    const answers = await app.executeScript<Record<string, unknown>[]>(`
      const script = document.querySelector("script[type=module][src]");
      const paths = ["/", "/index.html", "/settings/profile", "/assets/no-such-file.js",
                     new URL(script.src).pathname];
      return Promise.all(paths.map((p) => fetch(p).then(async (r) => ({
        path: p, status: r.status, type: r.headers.get("content-type"),
        entry: (await r.text()).includes('<div id="root">') }))));`);
    const [root, index, route, missing, entry] = answers;
    for (const page of [root, index, route, missing]) {
      expect(page).toMatchObject({
        status: 200,
        type: "text/html",
        entry: true,
      });
    }
    expect(entry).toMatchObject({
      status: 200,
      type: "text/javascript",
      entry: false,
    });
    expect(String(entry.path)).toMatch(/^\/assets\/index-[\w-]+\.js$/);
  });

  it("a second start hands over and exits 0 without a window", async () => {
    const second = await app.launchAgain([]);
    expect(second.code).toBe(0);
    expect(await app.mainWindowCount()).toBe(1);
  });

  it("delivers only a morvex-bot URL in first position as a deep link", async () => {
    for (const args of [
      ["https://example.com/?token=1"],
      ["https://example.com", "morvex-bot://auth?token=second-position"],
      ["--verbose", "morvex-bot://auth?token=after-an-option"],
      ["morvex-bot-app://app/index.html"],
    ]) {
      expect((await app.launchAgain(args)).code).toBe(0);
    }
    // A good link afterwards: once it has arrived, everything before has too.
    const link = "morvex-bot://auth/callback?token=abc123";
    expect((await app.launchAgain([link])).code).toBe(0);
    await app.waitFor(`${seenCount("deep-link://new-url")} > 0`);
    const seen = await app.executeScript<Record<string, unknown[]>>(SEEN);
    expect(seen["deep-link://new-url"]).toEqual([
      expect.objectContaining({
        event: "deep-link://new-url",
        payload: [link],
      }),
    ]);
    expect(seen.openUrl).toEqual([[link]]);
    const current = await app.executeScript(
      "return window.__MORVEX_HOST__.deepLink.getCurrent()",
    );
    expect(current).toEqual([link]);
    expect(await app.mainWindowCount()).toBe(1);
  });

  it("once installed, opening a morvex-bot link hands it to the running program", async () => {
    const prefix = mkdtempSync(path.join(tmpdir(), "morvex-install-"));
    try {
      await run("cmake", ["--install", buildDir, "--prefix", prefix]);
      await app.waitFor(
        "return document.readyState === 'complete' && !!window.__MORVEX_HOST__",
      );
      await app.executeScript(RECORD_EVENTS);
      const before = await app.executeScript<number>(
        seenCount("deep-link://new-url"),
      );
      const link = "morvex-bot://auth/callback?token=from-the-desktop";
      // The desktop's own URL opener, seeing only what the install registered.
      await run("gio", ["open", link], {
        env: { ...app.env, XDG_DATA_DIRS: `${prefix}/share:/usr/share` },
      });
      await app.waitFor(
        `${seenCount("deep-link://new-url")} > ${before}`,
        20_000,
      );
      const seen =
        await app.executeScript<Record<string, { payload: unknown }[]>>(SEEN);
      expect(seen["deep-link://new-url"].at(-1)?.payload).toEqual([link]);
      expect(await app.mainWindowCount()).toBe(1);
    } finally {
      rmSync(prefix, { recursive: true, force: true });
    }
  });

  it("sends the activation event on every focus gain and none on blur", async () => {
    await app.waitFor(
      "return document.readyState === 'complete' && !!window.__MORVEX_HOST__",
    );
    await app.executeScript(RECORD_EVENTS);
    const count = () =>
      app.executeScript<number>(seenCount("morvex-bot://os-activated"));
    const start = await count();
    for (let round = 1; round <= 3; round++) {
      const giveBack = await app.stealFocus();
      await sleep(300);
      expect(await count()).toBe(start + round - 1); // losing the focus sends nothing
      expect((await app.launchAgain([])).code).toBe(0); // brings the window back to the front
      await app.waitFor(
        `${seenCount("morvex-bot://os-activated")} >= ${start + round}`,
      );
      await giveBack();
    }
    await sleep(300);
    expect(await count()).toBe(start + 3);
    const events = (await app.executeScript<Record<string, unknown[]>>(SEEN))[
      "morvex-bot://os-activated"
    ];
    expect(events.at(-1)).toEqual(
      expect.objectContaining({
        event: "morvex-bot://os-activated",
        payload: null,
      }),
    );
  });

  it("answers the permission commands and rejects bad calls from the page", async () => {
    const status = {
      screenRecording: true,
      accessibility: true,
      fullDiskAccess: true,
      osGrantsByDefault: true,
      platform: "linux",
    };
    for (const cmd of [
      "os_permission_status",
      "os_request_accessibility",
      "os_request_screen_recording",
    ]) {
      const r = await app.invoke(cmd);
      expect(r).toEqual({ ok: true, value: status });
      expect(r.ok && Object.keys(r.value as object)).toEqual(
        Object.keys(status),
      ); // key order kept
    }
    expect(
      await app.invoke("os_open_permission_settings", { pane: "full_disk" }),
    ).toEqual({
      ok: true,
      value: null,
    });
    const rejections: [string, unknown, RegExp][] = [
      [
        "os_open_permission_settings",
        { pane: 3 },
        /"pane".*"os_open_permission_settings"/,
      ],
      [
        "os_open_permission_settings",
        {},
        /"pane".*"os_open_permission_settings".*missing/,
      ],
      ["OS_PERMISSION_STATUS", {}, /unknown command "OS_PERMISSION_STATUS"/],
      ["direct_cloud_fetch", {}, /"request".*"direct_cloud_fetch"/],
      [
        "local_computer_exec",
        { request: 42 },
        /"request".*"local_computer_exec"/,
      ],
    ];
    for (const [cmd, args, text] of rejections) {
      const r = await app.invoke(cmd, args);
      expect(r.ok, cmd).toBe(false);
      expect(r.ok === false && r.error).toMatch(text);
    }
    // The asynchronous command answers on the window's thread too.
    const fetch = await app.invoke("direct_cloud_fetch", {
      request: {
        method: "GET",
        url: "http://example.invalid/v1/x",
        headers: [],
        data: null,
      },
    });
    expect(fetch).toEqual({
      ok: false,
      error: "direct cloud transport only allows Morvex HTTPS API requests",
    });
  });

  it("sends target=_blank links to the system browser and stays on the page", async () => {
    await app.executeScript(
      `
      for (const [id, href, target] of arguments[0]) {
        const a = document.createElement("a");
        a.id = id; a.href = href; a.textContent = id;
        if (target) a.target = target;
        a.style.cssText = "position:fixed;left:10px;z-index:99999;background:#fff;top:" +
          (20 + 30 * document.querySelectorAll("a[id^=t-]").length) + "px";
        document.body.appendChild(a);
      }`,
      [
        ["t-https", "https://example.com/help?from=desktop", "_blank"],
        ["t-mail", "mailto:support@example.com", "_blank"],
        ["t-bad", "https://-bad.example/", "_blank"],
      ],
    );
    await app.click("#t-https");
    await app.click("#t-mail");
    await app.click("#t-bad"); // fails the open pattern: nothing opens
    const until = Date.now() + 10_000;
    while (app.openedUrls().length < 2 && Date.now() < until) await sleep(100);
    await sleep(500);
    expect(app.openedUrls()).toEqual([
      "https://example.com/help?from=desktop",
      "mailto:support@example.com",
    ]);
    expect(await app.executeScript(OWN_ORIGIN)).toBe("morvex-bot-app://app");
    const refused = await app.executeScript<string>(
      "return window.__MORVEX_HOST__.shell.open('javascript:alert(1)').then(() => 'opened', (e) => e)",
    );
    expect(refused).toMatch(/open pattern/);
  });

  it("never leaves its own origin and answers no foreign page", async () => {
    const before = app.openedUrls().length;
    // A plain link and a script navigation to another origin, and a new window.
    await app.executeScript(
      `const a = document.createElement("a"); a.id = "t-plain"; a.href = arguments[0] + "/plain";
       a.textContent = "plain"; a.style.cssText = "position:fixed;top:200px;left:10px;z-index:99999";
       document.body.appendChild(a);`,
      foreign,
    );
    await app.click("#t-plain");
    await sleep(1000);
    await app.executeScript(
      `location.href = arguments[0] + "/scripted"; return true;`,
      foreign,
    );
    await sleep(1000);
    // A link into a new named window asks for a new window.
    await app.executeScript(
      `const a = document.createElement("a"); a.id = "t-named"; a.href = arguments[0] + "/popup";
       a.target = "elsewhere"; a.textContent = "named";
       a.style.cssText = "position:fixed;top:240px;left:10px;z-index:99999";
       document.body.appendChild(a);`,
      foreign,
    );
    await app.click("#t-named");
    await app.executeScript(
      `location.href = "file:///etc/passwd"; return true;`,
    );
    await sleep(1000);
    expect(await app.executeScript(OWN_ORIGIN)).toBe("morvex-bot-app://app");
    expect(
      await app.executeScript("return typeof window.__MORVEX_HOST__"),
    ).toBe("object");
    expect(app.openedUrls().slice(before)).toEqual([
      `${foreign}/plain`,
      `${foreign}/scripted`,
      `${foreign}/popup`,
    ]);
    expect(await app.mainWindowCount()).toBe(1);

    // A foreign page in a frame can't reach the native commands.
    const report = await app.executeAsyncScript<{
      frame: string;
      globals: string;
    }>(
      `const done = arguments[arguments.length - 1];
       window.addEventListener("message", (e) => { if (e.data && e.data.frame) done(e.data); });
       const f = document.createElement("iframe"); f.src = arguments[0] + "/frame";
       document.body.appendChild(f);`,
      foreign,
    );
    expect(report.globals).toBe("undefined");
    expect(report.frame).toBe("refused: the host answers only the program's own page");
  });

  it("keeps the top-level frame on its own origin whatever moves it", async () => {
    // An HTTPS origin the web view trusts (the local build's certificate on
    // localhost), standing in for the service's own browser page.
    const hits: string[] = [];
    const site = createHttpsServer(
      {
        key: readFileSync(path.join(buildDir, "pki", "localhost-key.pem")),
        cert: readFileSync(path.join(buildDir, "pki", "localhost.pem")),
      },
      (req, res) => {
        hits.push(`${req.method} ${req.url}`);
        if (req.url === "/redirect") {
          res.writeHead(302, { location: "/landed" });
          res.end();
          return;
        }
        res.setHeader("content-type", "text/html");
        // A page that loads says so.
        res.end(`<!doctype html><script>fetch("/loaded")</script>`);
      },
    );
    await new Promise<void>((r) => site.listen(0, "127.0.0.1", () => r()));
    const address = site.address();
    const https = `https://localhost:${typeof address === "object" && address ? address.port : 0}`;
    const before = app.openedUrls().length;
    try {
      const stays = async (what: string) => {
        await sleep(1200);
        expect(await app.executeScript(OWN_ORIGIN), what).toBe("morvex-bot-app://app");
        expect(await app.executeScript("return typeof window.__MORVEX_HOST__"), what).toBe("object");
      };
      // A script, to a name that does not resolve and to the stand-in.
      await app.executeScript(`location.href = "https://evil.example/"; return true;`);
      await stays("script to evil.example");
      await app.executeScript(`location.href = arguments[0] + "/scripted"; return true;`, https);
      await stays("script");
      // A redirect, a form and a plain link.
      await app.executeScript(`location.assign(arguments[0] + "/redirect"); return true;`, https);
      await stays("redirect");
      await app.executeScript(
        `const f = document.createElement("form"); f.method = "post"; f.action = arguments[0] + "/form";
         const i = document.createElement("input"); i.name = "q"; i.value = "1"; f.appendChild(i);
         document.body.appendChild(f); f.submit(); return true;`,
        https,
      );
      await stays("form");
      await app.executeScript(
        `const a = document.createElement("a"); a.id = "t-site"; a.href = arguments[0] + "/link";
         a.textContent = "site"; a.style.cssText = "position:fixed;top:280px;left:10px;z-index:99999";
         document.body.appendChild(a);`,
        https,
      );
      await app.click("#t-site");
      await stays("link");
      // None of those pages, nor the redirect's target, ever ran in the window
      // (each would have asked for /loaded).
      expect(hits.filter((h) => h.endsWith("/loaded"))).toEqual([]);
      // Each went to the system browser instead, once, as the open pattern
      // allows (the redirect as where it leads).
      expect(app.openedUrls().slice(before)).toEqual([
        "https://evil.example/",
        `${https}/scripted`,
        `${https}/landed`,
        `${https}/form`,
        `${https}/link`,
      ]);
    } finally {
      site.closeAllConnections();
      site.close();
    }
  });
});

describe("desktop host and the local service's certificate", () => {
  const pki = path.join(buildDir, "pki");
  requireLocalBuild();

  it(
    "lets the web view's own requests trust it for localhost only",
    async () => {
      const server = createHttpsServer(
        {
          key: readFileSync(path.join(pki, "localhost-key.pem")),
          cert: readFileSync(path.join(pki, "localhost.pem")),
        },
        (_req, res) => res.end("ok"),
      );
      await new Promise<void>((r) => server.listen(0, "127.0.0.1", () => r()));
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      const app = await startDesktop();
      try {
        const outcome = await app.executeScript<string[]>(
          `const probe = (url) => fetch(url, { mode: "no-cors" }).then(() => "reached", () => "refused");
         return Promise.all([probe("https://localhost:" + arguments[0] + "/"),
                             probe("https://127.0.0.1:" + arguments[0] + "/")]);`,
          port,
        );
        expect(outcome).toEqual(["reached", "refused"]);
      } finally {
        await app.close();
        server.close();
      }
    },
  );
});

describe("desktop host started with a deep link", () => {
  it("reads the launch link back and sends no event for it", async () => {
    const link = "morvex-bot://auth?token=at-start";
    const app = await startDesktop({ args: [link] });
    try {
      await app.executeScript(RECORD_EVENTS);
      expect(
        await app.executeScript(
          "return window.__MORVEX_HOST__.deepLink.getCurrent()",
        ),
      ).toEqual([link]);
      await sleep(500);
      expect(await app.executeScript(seenCount("deep-link://new-url"))).toBe(0);
    } finally {
      await app.close();
    }
  });

  it("reads nothing when started without one", async () => {
    const app = await startDesktop();
    try {
      expect(
        await app.executeScript(
          "return window.__MORVEX_HOST__.deepLink.getCurrent()",
        ),
      ).toBe(null);
    } finally {
      await app.close();
    }
  });
});
