// The local service and the built app for the conversation suites: a fresh data folder,
// a free port, an owner token, and the UI built into a temporary folder.
import { spawn, execFileSync, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

const root = path.resolve(__dirname, "../..");

function serviceBinary(): string {
  const dirs = [process.env.MORVEX_BUILD, "build-conv", "build"].filter(
    Boolean,
  ) as string[];
  for (const d of dirs) {
    const p = path.resolve(root, d, "morvex-bot-service");
    if (existsSync(p)) return p;
  }
  throw new Error("morvex-bot-service is not built (set MORVEX_BUILD)");
}

let uiDir: string | null = null;
/** The app built once per run into a temporary folder. */
export function builtUi(): string {
  if (uiDir) return uiDir;
  const dir = mkdtempSync(path.join(tmpdir(), "cb-conv-ui-"));
  execFileSync(
    "npx",
    [
      "vite",
      "build",
      "--config",
      "ui/vite.config.ts",
      "--outDir",
      dir,
      "--emptyOutDir",
      "--logLevel",
      "error",
    ],
    {
      cwd: root,
      stdio: "ignore",
    },
  );
  uiDir = dir;
  return dir;
}

export interface RunningService {
  url: string;
  token: string;
  stop(): Promise<void>;
  /** A JSON call with the owner token. */
  api<T = Record<string, unknown>>(
    method: string,
    p: string,
    body?: unknown,
  ): Promise<T>;
}

export async function startService(
  options: { turnStepMs?: number } = {},
): Promise<RunningService> {
  const bin = serviceBinary();
  const data = mkdtempSync(path.join(tmpdir(), "cb-conv-data-"));
  const token = execFileSync(bin, ["token", "--data-dir", data])
    .toString()
    .trim();
  const args = [
    "--data-dir",
    data,
    "--http",
    "127.0.0.1:0",
    "--https",
    "off",
    "--ui",
    builtUi(),
    "--quiet",
  ];
  if (options.turnStepMs !== undefined)
    args.push("--turn-step-ms", String(options.turnStepMs));
  const child: ChildProcess = spawn(bin, args, {
    stdio: ["ignore", "pipe", "pipe"],
  });
  const url = await new Promise<string>((resolve, reject) => {
    let out = "";
    const timer = setTimeout(
      () => reject(new Error(`service did not start: ${out}`)),
      15000,
    );
    const onData = (chunk: Buffer) => {
      out += chunk.toString();
      const m = /listening http=(\S+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    };
    child.stdout!.on("data", onData);
    child.stderr!.on("data", onData);
    child.on("exit", (code) =>
      reject(new Error(`service exited ${code}: ${out}`)),
    );
  });
  return {
    url,
    token,
    async api(method, p, body) {
      const res = await fetch(url + p, {
        method,
        headers: {
          Authorization: `Bearer ${token}`,
          "Content-Type": "application/json",
        },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      if (!res.ok)
        throw new Error(`${method} ${p}: ${res.status} ${await res.text()}`);
      return (res.status === 204 ? {} : await res.json()) as never;
    },
    async stop() {
      if (child.exitCode === null) {
        child.kill("SIGTERM");
        await new Promise((r) => child.once("exit", r));
      }
      rmSync(data, { recursive: true, force: true });
    },
  };
}
