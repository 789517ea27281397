// Set-up for the session suites: the app built once into a temporary folder,
// the local service (tests/support/service.ts) serving it, and a proxy that can
// hold back the bootstrap reply.
import { execFile } from "node:child_process";
import { mkdtempSync } from "node:fs";
import http from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { startService as startLocalService } from "../support/service";

const run = promisify(execFile);
export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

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
  /** The same owner token for the whole suite. */
  ownerToken(): Promise<string>;
  /** A JSON call as the owner (or with the given token). */
  api(method: string, p: string, body?: unknown, token?: string): Promise<unknown>;
  stop(): Promise<void>;
}

/** The shared local service (free port, fresh data folder) serving this run's build of the app. */
export async function startService(): Promise<RunningService> {
  // The browser probe's guest session is part of what these suites try.
  const local = await startLocalService({ ui: await builtUi(), https: false, allowGuests: true });
  let owner: string | null = null;
  const ownerToken = async () => (owner ??= await local.token());
  return {
    url: local.httpOrigin,
    dataDir: local.dataDir,
    ownerToken,
    api: async (method, p, body, token) => local.api(method, p, body, token ?? (await ownerToken())),
    stop: () => local.stop(),
  };
}

export interface DelayProxy {
  url: string;
  /** Milliseconds to hold back each GET /v1/bootstrap reply; 0 passes it at once. */
  bootstrapDelayMs: number;
  /** Milliseconds to hold back each GET /health reply. */
  healthDelayMs: number;
  close(): Promise<void>;
}

/**
 * A plain HTTP proxy in front of the service. The page is loaded through it, and
 * since the service points the page at the origin it was reached on, every API
 * call of the page passes through it too.
 */
export async function startDelayProxy(target: string): Promise<DelayProxy> {
  const upstream = new URL(target);
  const proxy: DelayProxy = { url: "", bootstrapDelayMs: 0, healthDelayMs: 0, close: async () => undefined };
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
    const path = req.method === "GET" ? (req.url ?? "").split("?")[0] : "";
    const delay = path === "/v1/bootstrap" ? proxy.bootstrapDelayMs : path === "/health" ? proxy.healthDelayMs : 0;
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
