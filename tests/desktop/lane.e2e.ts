// The streaming lane from the page of the real window: replies stream as they
// arrive, an abort closes the request at the server at once, large bodies
// travel exactly both ways, connections are kept, and nothing answers a call
// the lane must refuse. The server is an HTTPS server on localhost with the
// build's local service certificate, which the local build trusts.
import { createHash } from "node:crypto";
import { createServer as createHttpServer, type Server as HttpServer } from "node:http";
import { createServer, type Server } from "node:https";
import { readFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { buildDir, requireLocalBuild, startDesktop, type DesktopApp } from "../support/desktop";

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const FIVE_MB = 5 * 1024 * 1024;

function pattern(n: number): Buffer {
  const b = Buffer.alloc(n);
  for (let i = 0; i < n; i++) b[i] = (i * 7 + (i >> 11)) & 0xff;
  return b;
}
const sha = (b: Buffer) => createHash("sha256").update(b).digest("hex");

// The same bytes, made in the page.
const PAGE_PATTERN = `function pattern(n) {
  const b = new Uint8Array(n);
  for (let i = 0; i < n; i++) b[i] = (i * 7 + (i >> 11)) & 0xff;
  return b;
}
async function sha(bytes) {
  const d = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  return Array.from(d, (x) => x.toString(16).padStart(2, "0")).join("");
}`;

describe("the streaming lane from the page", () => {
  requireLocalBuild();
  let app: DesktopApp;
  let server: Server;
  let plain: HttpServer;
  let lane: string; // morvex-bot-lane://localhost:PORT
  let plainLane: string;
  const streams = { open: 0, closedEarly: 0, finished: 0 };
  const ports: number[] = [];
  let plainRequests = 0;
  let refusedSeen = 0;

  beforeAll(async () => {
    server = createServer(
      {
        cert: readFileSync(path.join(buildDir, "pki", "localhost.pem")),
        key: readFileSync(path.join(buildDir, "pki", "localhost-key.pem")),
      },
      (req, res) => {
        const url = new URL(req.url ?? "/", "https://localhost");
        if (url.pathname === "/stream") {
          // A piece every 200 ms until the client leaves or 60 s pass.
          streams.open += 1;
          res.writeHead(200, { "content-type": "text/plain" });
          let i = 0;
          let done = false;
          const timer = setInterval(() => {
            res.write(`piece ${i++}\n`);
            if (i === 300) {
              clearInterval(timer);
              done = true;
              streams.finished += 1;
              res.end();
            }
          }, 200);
          res.write(`piece ${i++}\n`);
          res.on("close", () => {
            clearInterval(timer);
            if (!done) streams.closedEarly += 1;
          });
          return;
        }
        if (url.pathname === "/port") {
          ports.push(req.socket.remotePort ?? 0);
          res.end(String(req.socket.remotePort));
          return;
        }
        if (url.pathname.startsWith("/bytes/")) {
          const body = pattern(Number(url.pathname.slice(7)));
          res.writeHead(200, { "content-type": "application/octet-stream", "content-length": body.length });
          res.end(body);
          return;
        }
        if (url.pathname === "/refused") refusedSeen += 1;
        const chunks: Buffer[] = [];
        req.on("data", (c: Buffer) => chunks.push(c));
        req.on("end", () => {
          const body = Buffer.concat(chunks);
          res.setHeader("content-type", "application/json");
          res.end(
            JSON.stringify({
              method: req.method,
              length: body.length,
              sha: sha(body),
              authorization: req.headers.authorization ?? null,
              origin: req.headers.origin ?? null,
              cookie: req.headers.cookie ?? null,
            }),
          );
        });
      },
    );
    await new Promise<void>((r) => server.listen(0, "127.0.0.1", () => r()));
    const address = server.address();
    lane = `morvex-bot-lane://localhost:${typeof address === "object" && address ? address.port : 0}`;
    plain = createHttpServer((_req, res) => {
      plainRequests += 1;
      res.end("plain");
    });
    await new Promise<void>((r) => plain.listen(0, "127.0.0.1", () => r()));
    const plainAddress = plain.address();
    plainLane = `morvex-bot-lane://localhost:${typeof plainAddress === "object" && plainAddress ? plainAddress.port : 0}`;
    app = await startDesktop();
  }, 60_000);

  afterAll(async () => {
    await app?.close();
    server?.closeAllConnections();
    server?.close();
    plain?.closeAllConnections();
    plain?.close();
  });

  it("streams the reply as it arrives, and an abort closes the request at once", async () => {
    const first = await app.executeScript<string>(
      `window.__lane = new AbortController();
       const res = await fetch(arguments[0] + "/stream", { signal: window.__lane.signal });
       window.__reader = res.body.getReader();
       const { value } = await window.__reader.read();
       return new TextDecoder().decode(value);`,
      lane,
    );
    expect(first).toMatch(/^piece 0\n/);
    // The server is far from done: these bytes did not wait for the end.
    expect(streams.finished).toBe(0);
    const second = await app.executeScript<string>(
      `const { value } = await window.__reader.read(); return new TextDecoder().decode(value);`,
    );
    expect(second).toMatch(/^piece \d+\n/);
    expect(streams.closedEarly).toBe(0);
    const outcome = await app.executeScript<string>(
      `window.__lane.abort();
       return window.__reader.read().then(() => "read on", (e) => e.name);`,
    );
    expect(outcome).toBe("AbortError");
    const until = Date.now() + 5_000;
    while (streams.closedEarly === 0 && Date.now() < until) await sleep(50);
    expect(streams.closedEarly).toBe(1);
  });

  it("carries 5 MB up and down exactly", async () => {
    const up = await app.executeScript<{ length: number; sha: string; origin: string | null }>(
      `${PAGE_PATTERN}
       const res = await fetch(arguments[0] + "/upload", {
         method: "POST", body: pattern(${FIVE_MB}),
         headers: { "content-type": "application/octet-stream", authorization: "Bearer t" } });
       return res.json();`,
      lane,
    );
    expect(up).toMatchObject({ length: FIVE_MB, sha: sha(pattern(FIVE_MB)), authorization: "Bearer t" });
    // The page's own origin and cookies stay in the window.
    expect(up).toMatchObject({ origin: null, cookie: null });
    const down = await app.executeScript<{ length: number; sha: string }>(
      `${PAGE_PATTERN}
       const res = await fetch(arguments[0] + "/bytes/${FIVE_MB}");
       const bytes = new Uint8Array(await res.arrayBuffer());
       return { length: bytes.length, sha: await sha(bytes) };`,
      lane,
    );
    expect(down).toEqual({ length: FIVE_MB, sha: sha(pattern(FIVE_MB)) });
  });

  it("keeps its connection between calls", async () => {
    const before = ports.length;
    for (let i = 0; i < 3; i++) {
      await app.executeScript(`return fetch(arguments[0] + "/port").then((r) => r.text())`, lane);
    }
    expect(ports.length).toBe(before + 3);
    expect(new Set(ports.slice(before)).size).toBe(1);
  });

  it("answers nothing it must refuse", async () => {
    const attempt = `return fetch(arguments[0]).then((r) => "answered " + r.status, (e) => "refused " + e.name)`;
    const port = lane.split(":").pop();
    // Outside the transport rule: an IP address, another host.
    for (const target of [
      `morvex-bot-lane://127.0.0.1:${port}/refused`,
      `morvex-bot-lane://evil.example/refused`,
      `morvex-bot-lane:///refused`,
    ]) {
      expect(await app.executeScript(attempt, target), target).toBe("refused TypeError");
    }
    // A plain-HTTP server under an allowed name: the lane speaks only HTTPS.
    expect(await app.executeScript(attempt, `${plainLane}/refused`)).toBe("refused TypeError");
    expect(plainRequests).toBe(0);
    expect(refusedSeen).toBe(0);

    // A frame of another origin inside the app's page.
    const frameReport = await app.executeAsyncScript<string>(
      `const done = arguments[arguments.length - 1];
       window.addEventListener("message", (e) => { if (e.data && e.data.lane) done(e.data.lane); });
       const f = document.createElement("iframe");
       f.srcdoc = "<script>fetch(" + JSON.stringify(arguments[0] + "/refused") + ").then(" +
         "(r) => parent.postMessage({ lane: 'answered ' + r.status }, '*'), " +
         "(e) => parent.postMessage({ lane: 'refused ' + e.name }, '*'));<\\/script>";
       f.sandbox = "allow-scripts";
       document.body.appendChild(f);`,
      lane,
    );
    expect(frameReport).toBe("refused TypeError");
    expect(refusedSeen).toBe(0);

    // Never a top-level page.
    await app.executeScript(`location.href = arguments[0] + "/refused"; return true;`, lane);
    await sleep(1000);
    expect(await app.executeScript("return location.protocol + '//' + location.host")).toBe(
      "morvex-bot-app://app",
    );
    expect(refusedSeen).toBe(0);
  });
});


