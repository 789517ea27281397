// Keystroke echo through the service: starts the built service, opens a bot's terminal
// and, for each key, measures from sending it (write) to reading it back (read, polled
// at once). Prints p50/p95/max in milliseconds; the goal is a p95 of at most 50 ms.
//   node bench/computer/terminal_echo.mjs [BUILD_DIR] [KEYS]
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const build = resolve(process.argv[2] ?? "build");
const keys = Number(process.argv[3] ?? 200);
const bin = join(build, "morvex-bot-service");
const data = mkdtempSync(join(tmpdir(), "morvex-bench-term-"));
const svc = spawn(bin, ["--data-dir", data, "--http", "127.0.0.1:0", "--https", "off", "--quiet"], {
  stdio: ["ignore", "pipe", "ignore"],
});
const stop = () => {
  svc.kill("SIGTERM");
  rmSync(data, { recursive: true, force: true });
};
try {
  const banner = await new Promise((ok, fail) => {
    svc.stdout.once("data", (b) => ok(String(b)));
    svc.once("exit", () => fail(new Error("service did not start")));
  });
  const base = banner.match(/http=(\S+)/)[1];
  const token = execFileSync(bin, ["token", "--data-dir", data]).toString().trim();
  const op = async (body) => {
    const r = await fetch(`${base}/v1/bots/chief-of-staff/computer/terminal`, {
      method: "POST",
      headers: { authorization: `Bearer ${token}`, "content-type": "application/json", "x-morvex-device": "bench" },
      body: JSON.stringify(body),
    });
    return r.json();
  };
  const opened = await op({ op: "open", cols: 120, rows: 40 });
  if (!opened.ok) throw new Error(`terminal did not open: ${JSON.stringify(opened)}`);
  let offset = opened.offset;
  // Let the prompt settle before timing.
  for (let i = 0; i < 50; i++) {
    const r = await op({ op: "read", since: offset });
    offset = r.offset;
    if (r.output.includes("$ ")) break;
    await new Promise((ok) => setTimeout(ok, 20));
  }
  const times = [];
  for (let i = 0; i < keys; i++) {
    const key = String.fromCharCode(97 + (i % 26));
    if (i % 26 === 25) await op({ op: "write", data: "\u0015" }); // clear the line now and then
    const r0 = await op({ op: "read", since: offset });
    offset = r0.offset;
    const start = performance.now();
    await op({ op: "write", data: key });
    for (;;) {
      const r = await op({ op: "read", since: offset });
      offset = r.offset;
      if (r.output.includes(key)) break;
    }
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  const at = (p) => times[Math.min(times.length - 1, Math.floor((p / 100) * times.length))].toFixed(2);
  console.log(`terminal keystroke echo over ${keys} keys: p50 ${at(50)} ms, p95 ${at(95)} ms, max ${times.at(-1).toFixed(2)} ms (goal: p95 <= 50 ms)`);
} finally {
  stop();
}
