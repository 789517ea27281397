/**
 * The local workspace service for browser and desktop suites.
 *
 *   import { startService } from "../support/service";
 *   const svc = await startService({ ui: builtUiDir });
 *   svc.httpOrigin   // "http://127.0.0.1:41234"  (browser mode; the API is under "/v1/…")
 *   svc.httpsOrigin  // "https://localhost:41235" (the desktop program's origin; API base
 *                    //  is httpsOrigin + "/api/morvex-bot"); "" when the build has no certificate
 *   svc.dataDir      // temporary workspace folder (SQLite file "workspace.db", uploads in media/)
 *   svc.log          // the service's output so far, line by line (the request log unless quiet)
 *   await svc.token() // a fresh owner token, from `morvex-bot-service token --data-dir …`
 *   await svc.api("GET", "/v1/bots")  // a JSON call as the owner (or pass a token)
 *   await svc.stop()  // ends the process and removes the data folder
 *
 * Every service runs on free ports (port 0) with its own data folder, so suites can run
 * side by side. The binary is `${MORVEX_BUILD:-build}/morvex-bot-service` (a relative
 * MORVEX_BUILD is taken from the repository root); its HTTPS certificate is the one the
 * build generated in `<build>/pki` (trust `<build>/pki/root.pem`).
 *
 * The desktop program talks to the one origin its build was configured with
 * (`configuredOrigin()`, MORVEX_WEB_ORIGIN in `<build>/CMakeCache.txt`), so the desktop
 * suites start the service with `httpsPort` set to that origin's port.
 *
 * Options:
 *   ui               folder of the built app served at "/" (default: the service's default,
 *                    the repository's ui/dist)
 *   offerVersion     version offered by "/bot/desktop/latest-desktop.json" (e.g. "0.11.24")
 *   bootstrapDelayMs delay of every "/v1/bootstrap" reply (the "Cloud timed out" case)
 *   turnStepMs       pause between demo turn events (default 40; "#slow" in a message ×6)
 *   maxBody          largest accepted request body in bytes (larger → 413)
 *   https            false to run without the HTTPS listener (default true when a
 *                    certificate exists)
 *   httpsPort        fixed HTTPS port instead of a free one (requires the certificate)
 *   quiet            false to keep the request log (default true)
 *   serviceBin       another service binary (e.g. `envServiceBinary()`); the certificate
 *                    still comes from the build folder
 *   env              extra environment (MORVEX_UPSTREAM_URL, MORVEX_UPSTREAM_MODEL …)
 *   allowGuests      true to let the service hand out guest sessions (--allow-guests);
 *                    without it POST /v1/auth/guest is refused, as in a default start
 *   args             further command-line flags
 *
 * Demo trigger words in a message: #approval, #draft, #local, #choices, #secret, #error,
 * #slow (see README.md, "Local service").
 */
import { execFile, spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const run = promisify(execFile);

export const repoRoot = path.resolve(
  path.dirname(fileURLToPath(import.meta.url)),
  "../..",
);
export const buildDir = path.resolve(
  repoRoot,
  process.env.MORVEX_BUILD || "build",
);
export const serviceBinary = path.join(buildDir, "morvex-bot-service");
export const pkiDir = path.join(buildDir, "pki");

/** MORVEX_SERVICE_BIN when set (a service binary from another build folder), else the build's own. */
export function envServiceBinary(): string {
  const given = process.env.MORVEX_SERVICE_BIN;
  return given ? path.resolve(given) : serviceBinary;
}

/** The origin the desktop build sends its API traffic to (MORVEX_WEB_ORIGIN of its cache). */
export function configuredOrigin(build: string = buildDir): URL {
  const cache = readFileSync(path.join(build, "CMakeCache.txt"), "utf8");
  const m = /^MORVEX_WEB_ORIGIN:STRING=(.*)$/m.exec(cache);
  return new URL(m?.[1]?.trim() || "https://localhost:3443");
}

export interface ServiceOptions {
  ui?: string;
  offerVersion?: string;
  bootstrapDelayMs?: number;
  turnStepMs?: number;
  maxBody?: number;
  https?: boolean;
  httpsPort?: number;
  quiet?: boolean;
  serviceBin?: string;
  env?: Record<string, string>;
  allowGuests?: boolean;
  args?: string[];
}

export interface LocalService {
  httpOrigin: string;
  httpsOrigin: string;
  dataDir: string;
  /** Output lines so far (the request log when started with `quiet: false`). */
  log: string[];
  /** A fresh owner token. */
  token(): Promise<string>;
  /** A JSON call; uses a fresh owner token unless one is given. Throws on a failure status. */
  api<T = any>(
    method: string,
    p: string,
    body?: unknown,
    token?: string,
  ): Promise<T>;
  stop(): Promise<void>;
}

export async function startService(
  opts: ServiceOptions = {},
): Promise<LocalService> {
  const bin = opts.serviceBin ?? serviceBinary;
  if (!existsSync(bin)) {
    throw new Error(
      `service binary missing: ${bin} (build it, or set MORVEX_BUILD)`,
    );
  }
  const cert = path.join(pkiDir, "localhost.pem");
  const key = path.join(pkiDir, "localhost-key.pem");
  const haveCert = existsSync(cert) && existsSync(key);
  if (opts.httpsPort !== undefined && !haveCert) {
    throw new Error(
      `HTTPS port ${opts.httpsPort} asked for, but ${pkiDir} holds no certificate`,
    );
  }
  const withHttps = opts.https !== false && haveCert;
  const dataDir = mkdtempSync(path.join(tmpdir(), "morvex-service-"));
  const args = ["--data-dir", dataDir, "--http", "127.0.0.1:0"];
  if (opts.quiet !== false) args.push("--quiet");
  if (withHttps)
    args.push(
      "--https",
      `127.0.0.1:${opts.httpsPort ?? 0}`,
      "--tls-cert",
      cert,
      "--tls-key",
      key,
    );
  else args.push("--https", "off");
  if (opts.ui) args.push("--ui", opts.ui);
  if (opts.offerVersion) args.push("--offer-version", opts.offerVersion);
  if (opts.bootstrapDelayMs !== undefined)
    args.push("--bootstrap-delay-ms", String(opts.bootstrapDelayMs));
  if (opts.turnStepMs !== undefined)
    args.push("--turn-step-ms", String(opts.turnStepMs));
  if (opts.maxBody !== undefined) args.push("--max-body", String(opts.maxBody));
  if (opts.allowGuests) args.push("--allow-guests");
  if (opts.args) args.push(...opts.args);

  const child: ChildProcess = spawn(bin, args, {
    stdio: ["ignore", "pipe", "pipe"],
    env: { ...process.env, ...opts.env },
  });
  const log: string[] = [];
  // A fixed port is the usual reason a start fails (another service, e.g. `make run`).
  const hint =
    opts.httpsPort !== undefined
      ? ` (HTTPS port ${opts.httpsPort} taken, e.g. by \`make run\`?)`
      : "";
  const line = await new Promise<string>((resolve, reject) => {
    const partial = { stdout: "", stderr: "" };
    const timer = setTimeout(
      () => reject(new Error(`service did not start: ${log.join("\n")}`)),
      15_000,
    );
    const collect = (stream: "stdout" | "stderr") => (chunk: Buffer) => {
      const lines = (partial[stream] + chunk.toString()).split("\n");
      partial[stream] = lines.pop() ?? "";
      const complete = lines.filter(Boolean);
      log.push(...complete);
      const ready = complete.find((l) =>
        l.startsWith("morvex-bot-service listening "),
      );
      if (ready) {
        clearTimeout(timer);
        resolve(ready);
      }
    };
    child.stdout!.on("data", collect("stdout"));
    child.stderr!.on("data", collect("stderr"));
    child.once("exit", (code) => {
      clearTimeout(timer);
      const rest = [partial.stdout, partial.stderr].filter(Boolean);
      reject(
        new Error(
          `service exited ${code}${hint}: ${[...log, ...rest].join("\n")}`,
        ),
      );
    });
  });
  const httpOrigin = /http=(http:\/\/\S+)/.exec(line)?.[1] ?? "";
  const httpsPort = /https=https:\/\/\S+:(\d+)/.exec(line)?.[1];
  // The certificate names "localhost"; the desktop build talks to that name.
  const httpsOrigin = httpsPort ? `https://localhost:${httpsPort}` : "";

  const token = async () =>
    (await run(bin, ["token", "--data-dir", dataDir])).stdout.trim();
  let owner: string | null = null;
  return {
    httpOrigin,
    httpsOrigin,
    dataDir,
    log,
    token,
    async api(method, p, body, given) {
      const bearer = given ?? (owner ??= await token());
      const res = await fetch(httpOrigin + p, {
        method,
        headers: {
          Authorization: `Bearer ${bearer}`,
          "Content-Type": "application/json",
        },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await res.text();
      if (!res.ok) throw new Error(`${method} ${p}: ${res.status} ${text}`);
      return (text ? JSON.parse(text) : null) as never;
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
}
