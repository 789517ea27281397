// Set-up for the session suites: the app built once into a temporary folder,
// a local service on a free port with its own data folder, and a proxy that
// can hold back the bootstrap reply.
import { execFile, spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import http from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const run = promisify(execFile);
export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const serviceBin = path.join(path.resolve(repo, process.env.MORVEX_BUILD ?? "build"), "morvex-bot-service");

let built: Promise<string> | null = null;

/** Builds the app once per run. */
export function builtUi(): Promise<string> {
  built ??= (async () => {
    const out = mkdtempSync(path.join(tmpdir(), "morvex-session-ui-"));
    await run("npx", ["vite", "build", "--config", "ui/vite.config.ts", "--outDir", out, "--emptyOutDir", "--logLevel", "error"], {
      cwd: repo,
    });
    return out;
  })();
  return built;
}

export interface RunningService {
  url: string;
  dataDir: string;
  ownerToken(): Promise<string>;
  /** A JSON call as the owner (or with the given token). */
  api(method: string, p: string, body?: unknown, token?: string): Promise<unknown>;
  stop(): Promise<void>;
}

export async function startService(): Promise<RunningService> {
  if (!existsSync(serviceBin)) throw new Error(`service binary missing: ${serviceBin} (set MORVEX_BUILD)`);
  const ui = await builtUi();
  const dataDir = mkdtempSync(path.join(tmpdir(), "morvex-session-data-"));
  const child: ChildProcess = spawn(
    serviceBin,
    ["--data-dir", dataDir, "--http", "127.0.0.1:0", "--https", "off", "--ui", ui, "--quiet"],
    { stdio: ["ignore", "pipe", "pipe"] },
  );
  const url = await new Promise<string>((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`service did not start: ${out}`)), 15_000);
    const onData = (chunk: Buffer) => {
      out += chunk.toString();
      const m = /listening http=(\S+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1].replace(/\/+$/, ""));
      }
    };
    child.stdout?.on("data", onData);
    child.stderr?.on("data", onData);
    child.once("exit", (code) => reject(new Error(`service exited ${code}: ${out}`)));
  });
  let owner: string | null = null;
  const service: RunningService = {
    url,
    dataDir,
    async ownerToken() {
      owner ??= (await run(serviceBin, ["token", "--data-dir", dataDir])).stdout.trim();
      return owner;
    },
    async api(method, p, body, token) {
      const res = await fetch(url + p, {
        method,
        headers: { Authorization: `Bearer ${token ?? (await service.ownerToken())}`, "Content-Type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await res.text();
      if (!res.ok) throw new Error(`${method} ${p}: ${res.status} ${text}`);
      return text ? JSON.parse(text) : null;
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const done = new Promise((r) => child.once("exit", r));
        child.kill("SIGTERM");
        await done;
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
  return service;
}

export interface DelayProxy {
  url: string;
  /** Milliseconds to hold back each GET /v1/bootstrap reply; 0 passes it at once. */
  bootstrapDelayMs: number;
  close(): Promise<void>;
}

/**
 * A plain HTTP proxy in front of the service. The page is loaded through it, and
 * since the service points the page at the origin it was reached on, every API
 * call of the page passes through it too.
 */
export async function startDelayProxy(target: string): Promise<DelayProxy> {
  const upstream = new URL(target);
  const proxy: DelayProxy = { url: "", bootstrapDelayMs: 0, close: async () => undefined };
  const server = http.createServer((req, res) => {
    const forward = () => {
      const out = http.request(
        { host: upstream.hostname, port: upstream.port, method: req.method, path: req.url, headers: req.headers },
        (reply) => {
          res.writeHead(reply.statusCode ?? 502, reply.headers);
          reply.pipe(res);
        },
      );
      out.on("error", () => res.destroy());
      req.pipe(out);
    };
    const delay = req.method === "GET" && req.url?.startsWith("/v1/bootstrap") ? proxy.bootstrapDelayMs : 0;
    if (delay > 0) setTimeout(forward, delay);
    else forward();
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  proxy.url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  proxy.close = () =>
    new Promise<void>((r) => {
      server.closeAllConnections();
      server.close(() => r());
    });
  return proxy;
}
