// direct_cloud_fetch from the page of the real window: several calls in flight at
// once against an HTTPS server on localhost that uses the build's local service
// certificate (the local build trusts its root and allows the localhost host on
// any port), each answer reaching the call that made it.
import { createServer, type Server } from "node:https";
import { readFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { buildDir, requireLocalBuild, startDesktop, type DesktopApp } from "../support/desktop";

const RULE = "direct cloud transport only allows Morvex HTTPS API requests";

describe("direct cloud transport from the page", () => {
  requireLocalBuild();
  let app: DesktopApp;
  let server: Server;
  let base: string;
  let inFlight = 0;
  let mostInFlight = 0;
  const connections: number[] = [];
  let together = 1;

  beforeAll(async () => {
    server = createServer(
      {
        cert: readFileSync(path.join(buildDir, "pki", "localhost.pem")),
        key: readFileSync(path.join(buildDir, "pki", "localhost-key.pem")),
      },
      (req, res) => {
        const url = new URL(req.url ?? "/", "https://localhost");
        const chunks: Buffer[] = [];
        req.on("data", (c: Buffer) => chunks.push(c));
        req.on("end", () => {
          inFlight += 1;
          mostInFlight = Math.max(mostInFlight, inFlight);
          // Echo calls wait until `together` of them are in (at most 10 s),
          // then answer out of order: later calls come back first.
          const arrived = Date.now();
          const delay = 600 - Number(url.searchParams.get("i") ?? 0) * 60;
          const answer = (fn: () => void) => {
            const wait = () =>
              inFlight >= together || Date.now() - arrived > 10_000
                ? setTimeout(fn, Math.max(delay, 0))
                : setTimeout(wait, 10);
            wait();
          };
          answer(
            () => {
              inFlight -= 1;
              res.setHeader("content-type", "application/json");
              res.setHeader("x-call", url.searchParams.get("i") ?? "");
              res.statusCode = url.pathname.endsWith("/missing") ? 404 : 200;
              res.end(
                JSON.stringify({
                  i: url.searchParams.get("i"),
                  method: req.method,
                  header: req.headers["x-call"] ?? null,
                  body: Buffer.concat(chunks).toString("utf8"),
                  bytes: Array.from(new Uint8Array([0, 127, 128, 255])),
                }),
              );
            },
          );
        });
      },
    );
    server.on("connection", () => connections.push(Date.now()));
    await new Promise<void>((r) => server.listen(0, "127.0.0.1", () => r()));
    const address = server.address();
    base = `https://localhost:${typeof address === "object" && address ? address.port : 0}`;
    app = await startDesktop();
  });

  afterAll(async () => {
    await app?.close();
    server?.close();
  });

  it("runs several calls at once and answers each one", async () => {
    const calls = 8;
    together = calls;
    const results = await app.executeAsyncScript<any[]>(
      `const [base, calls, done] = arguments;
       const one = (i) => {
         const body = new TextEncoder().encode("call " + i);
         return window.__MORVEX_HOST__.invoke("direct_cloud_fetch", { request: {
           method: i % 2 ? "POST" : "GET",
           url: base + "/api/morvex-bot/v1/echo?i=" + i,
           headers: [["x-call", String(i)], ["content-type", "text/plain"]],
           data: i % 2 ? Array.from(body) : null,
           connectTimeout: 8000 } })
           .then((r) => ({ ok: true, r, text: new TextDecoder().decode(new Uint8Array(r.body)) }),
                 (e) => ({ ok: false, e: String(e) }));
       };
       Promise.all(Array.from({ length: calls }, (_, i) => one(i))).then(done);`,
      base,
      calls,
    );
    expect(results).toHaveLength(calls);
    results.forEach((result, i) => {
      expect(result.ok, JSON.stringify(result)).toBe(true);
      const { r } = result;
      expect(Object.keys(r)).toEqual([
        "status",
        "statusText",
        "url",
        "headers",
        "body",
      ]);
      expect(r.status).toBe(200);
      expect(r.statusText).toBe("OK");
      expect(r.url).toBe(`${base}/api/morvex-bot/v1/echo?i=${i}`);
      expect(r.headers).toContainEqual(["x-call", String(i)]);
      const echoed = JSON.parse(result.text);
      expect(echoed.i).toBe(String(i));
      expect(echoed.header).toBe(String(i));
      expect(echoed.method).toBe(i % 2 ? "POST" : "GET");
      expect(echoed.body).toBe(i % 2 ? `call ${i}` : "");
    });
    // All calls were waiting on the server together, each on its own connection.
    expect(mostInFlight).toBe(calls);
    expect(connections.length).toBeGreaterThanOrEqual(calls);
    together = 1;
  });

  it("resolves error statuses and rejects what the rule refuses", async () => {
    const outcome = await app.executeAsyncScript<any>(
      `const [base, done] = arguments;
       const call = (request) => window.__MORVEX_HOST__.invoke("direct_cloud_fetch", { request })
         .then((r) => ({ ok: true, status: r.status, statusText: r.statusText }), (e) => ({ ok: false, e: String(e) }));
       const port = new URL(base).port;
       Promise.all([
         call({ method: "GET", url: base + "/api/morvex-bot/v1/missing", headers: [], data: null, connectTimeout: 8000 }),
         call({ method: "GET", url: "http://localhost:" + port + "/v1/x", headers: [], data: null, connectTimeout: 8000 }),
         call({ method: "GET", url: "https://127.0.0.1:" + port + "/v1/x", headers: [], data: null, connectTimeout: 8000 }),
         call(["GET ", base + "/v1/x", [], null, 8000]),
         call({ method: "GET", url: "/v1/x", headers: [], data: null, connectTimeout: 8000 }),
         call({ method: "GET", url: base + "/v1/x", headers: [["a"]], data: null }),
       ]).then(done);`,
      base,
    );
    expect(outcome[0]).toEqual({
      ok: true,
      status: 404,
      statusText: "Not Found",
    });
    expect(outcome[1]).toEqual({ ok: false, e: RULE });
    expect(outcome[2]).toEqual({ ok: false, e: RULE });
    expect(outcome[3]).toEqual({ ok: false, e: "invalid HTTP method" });
    expect(outcome[4]).toEqual({ ok: false, e: "relative URL without a base" });
    expect(outcome[5].ok).toBe(false);
    expect(outcome[5].e).toMatch(
      /"request".*"direct_cloud_fetch"|request.*direct_cloud_fetch/,
    );
  });
});
