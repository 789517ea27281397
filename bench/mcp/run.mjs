// MCP tools/list round trip: through the service (a server's check: initialize and
// tools/list, stored and read back through connectorStatus, polled at once) against the
// same exchange made directly with the SDK client. Prints medians, p95 and the ratio.
//   node bench/mcp/run.mjs [BUILD_DIR] [ROUNDS]
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const build = resolve(process.argv[2] ?? "build");
const rounds = Number(process.argv[3] ?? 40);
const bin = join(build, "morvex-bot-service");
const here = new URL(".", import.meta.url).pathname;
const firstLine = (child) =>
  new Promise((ok, fail) => {
    createInterface({ input: child.stdout }).once("line", ok);
    child.once("exit", () => fail(new Error("a process did not start")));
  });
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((p / 100) * xs.length))];

const fixture = spawn("node", [join(here, "../../tests/fixtures/mcp/servers.mjs")], { stdio: ["ignore", "pipe", "ignore"] });
const data = mkdtempSync(join(tmpdir(), "morvex-bench-mcp-"));
const svc = spawn(bin, ["--data-dir", data, "--http", "127.0.0.1:0", "--https", "off", "--quiet"], { stdio: ["ignore", "pipe", "ignore"] });
try {
  const serverUrl = `http://127.0.0.1:${JSON.parse(await firstLine(fixture)).port}/open/mcp`;
  const base = (await firstLine(svc)).match(/http=(\S+)/)[1];
  const token = execFileSync(bin, ["token", "--data-dir", data]).toString().trim();
  const call = async (method, path, body) =>
    (
      await fetch(base + path, {
        method,
        headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
        body: body && JSON.stringify(body),
      })
    ).json();

  const direct = [];
  const through = [];
  const { mcp } = await call("POST", "/v1/mcp/servers", { name: "bench", url: serverUrl, transport: "streamable" });
  const id = mcp.find((s) => s.name === "bench").id;
  for (let i = 0; i < rounds; i++) {
    let t0 = performance.now();
    const client = new Client({ name: "bench", version: "1" });
    await client.connect(new StreamableHTTPClientTransport(new URL(serverUrl)));
    await client.listTools();
    direct.push(performance.now() - t0);
    await client.close();

    // A changed transport makes the service check the server again.
    t0 = performance.now();
    await call("PATCH", `/v1/mcp/servers/${id}`, { transport: i % 2 ? "streamable" : "http" });
    for (;;) {
      const s = (await call("GET", "/v1/connectors/status")).mcp.find((x) => x.id === id);
      if (s.state === "connected") break;
      if (s.state !== "loading") throw new Error(`check failed: ${s.detail}`);
    }
    through.push(performance.now() - t0);
  }
  const med = (xs) => pct(xs, 50);
  console.log(`rounds ${rounds}`);
  console.log(`direct (SDK client)   median ${med(direct).toFixed(1)} ms  p95 ${pct(direct, 95).toFixed(1)} ms`);
  console.log(`through the service   median ${med(through).toFixed(1)} ms  p95 ${pct(through, 95).toFixed(1)} ms`);
  console.log(`ratio (median)        ${(med(through) / med(direct)).toFixed(2)}`);
} finally {
  svc.kill("SIGTERM");
  fixture.kill("SIGTERM");
  rmSync(data, { recursive: true, force: true });
}
