// Benchmark (prints figures, checks nothing): from the page of the real window,
// direct_cloud_fetch and the host's streaming lane against the web view's own
// fetch of the same URLs on a local HTTPS server that uses the build's local
// service certificate.
//   bench/transport/run-desktop.sh [build-folder]
import { createServer, type Server } from "node:https";
import { readFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, it } from "vitest";
import {
  buildDir,
  startDesktop,
  type DesktopApp,
} from "../../tests/support/desktop";

const SMALL_ROUNDS = Number(process.env.MORVEX_BENCH_ROUNDS ?? 60);

let app: DesktopApp;
let server: Server;
let base = "";

const small = Buffer.from(
  JSON.stringify({
    ok: true,
    items: Array.from({ length: 8 }, (_, i) => ({ id: `item-${i}` })),
  }),
);
const bodies: Record<string, Buffer> = {
  small,
  "1mb": Buffer.alloc(1 << 20, 0).map((_, i) => (i * 31) & 0xff),
  "10mb": Buffer.alloc(10 << 20, 0).map((_, i) => (i * 31) & 0xff),
};

beforeAll(async () => {
  server = createServer(
    {
      cert: readFileSync(path.join(buildDir, "pki", "localhost.pem")),
      key: readFileSync(path.join(buildDir, "pki", "localhost-key.pem")),
    },
    (req, res) => {
      const name =
        new URL(req.url ?? "/", "https://localhost").pathname
          .split("/")
          .pop() ?? "";
      const body = bodies[name];
      res.setHeader("access-control-allow-origin", "*");
      res.setHeader("cache-control", "no-store");
      if (!body) {
        res.statusCode = 404;
        return res.end();
      }
      res.setHeader(
        "content-type",
        name === "small" ? "application/json" : "application/octet-stream",
      );
      res.end(body);
    },
  );
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", () => r()));
  const address = server.address();
  base = `https://localhost:${typeof address === "object" && address ? address.port : 0}/api/morvex-bot/v1/bench`;
  app = await startDesktop();
}, 120_000);

afterAll(async () => {
  await app?.close();
  server?.close();
});

// Runs in the page: `rounds` sequential calls each way, after two warm-up calls.
// The figures land in window.__benchResult (a script call may last only 30 s).
const MEASURE = `
  const [url, rounds] = arguments;
  window.__benchResult = null;
  const done = (r) => { window.__benchResult = r; };
  const direct = async (u) => {
    const r = await window.__MORVEX_HOST__.invoke("direct_cloud_fetch", { request: {
      method: "GET", url: u, headers: [["accept", "*/*"]], data: null, connectTimeout: 8000 } });
    // What the page's wrapper does with the record: bytes into a Response.
    const response = new Response(new Uint8Array(r.body), { status: r.status, headers: r.headers });
    return (await response.arrayBuffer()).byteLength;
  };
  const own = async (u) => (await (await fetch(u, { cache: "no-store" })).arrayBuffer()).byteLength;
  const lane = async (u) =>
    (await (await fetch(u.replace(/^https:/, "morvex-bot-lane:"), { cache: "no-store" })).arrayBuffer()).byteLength;
  const time = async (fn) => {
    for (let i = 0; i < 2; i++) await fn(url + "?warm=" + i);
    const times = [];
    let bytes = 0;
    for (let i = 0; i < rounds; i++) {
      const t = performance.now();
      bytes = await fn(url + "?r=" + i);
      times.push(performance.now() - t);
    }
    times.sort((a, b) => a - b);
    return { median: times[Math.floor(times.length / 2)], min: times[0], bytes };
  };
  (async () => ({ direct: await time(direct), lane: await time(lane), own: await time(own) }))()
    .then(done, (e) => done({ error: String(e) }));
  return true;`;

it("direct_cloud_fetch and the streaming lane against the web view's own fetch", async () => {
  const rows: string[] = [];
  const cases: [string, number, number, number][] = [
    ["small", SMALL_ROUNDS, 1.5, 2],
    ["1mb", 7, 3, 2],
    ["10mb", 3, 0, 0],
  ];
  for (const [name, rounds, goal, laneGoal] of cases) {
    await app.executeScript(MEASURE, `${base}/${name}`, rounds);
    const r = (await app.waitFor(
      "return window.__benchResult",
      300_000,
    )) as any;
    if (r.error) throw new Error(r.error);
    const ratio = r.direct.median / r.own.median;
    const laneRatio = r.lane.median / r.own.median;
    rows.push(
      `${name.padEnd(6)} ${String(r.direct.bytes).padStart(9)} B  own fetch ${r.own.median.toFixed(1).padStart(7)} ms` +
        ` (min ${r.own.min.toFixed(1)})  direct ${r.direct.median.toFixed(1).padStart(7)} ms` +
        ` (min ${r.direct.min.toFixed(1)}) ratio ${ratio.toFixed(2)}` +
        (goal ? ` goal <= ${goal}` : "") +
        `  lane ${r.lane.median.toFixed(1).padStart(7)} ms (min ${r.lane.min.toFixed(1)}) ratio ${laneRatio.toFixed(2)}` +
        (laneGoal ? ` goal <= ${laneGoal}` : "") +
        `  [${rounds} rounds]`,
    );
  }
  // The bridge's own floor: a command that does no I/O (mean of 100 calls; the
  // page's clock is too coarse for one).
  const floor = await app.executeAsyncScript<number>(
    `const done = arguments[arguments.length - 1];
     (async () => {
       const t = performance.now();
       for (let i = 0; i < 100; i++) await window.__MORVEX_HOST__.invoke("os_permission_status");
       return (performance.now() - t) / 100;
     })().then(done);`,
  );
  rows.push(
    `bridge round trip without I/O (os_permission_status): ${floor.toFixed(2)} ms mean`,
  );
  console.log(
    [
      "",
      "direct cloud transport and streaming lane, medians from the page of the real window:",
      ...rows,
    ].join("\n"),
  );
}, 600_000);
