// The local service (tests/support/service.ts) and the built app for the conversation
// suites: a fresh data folder, a free port, an owner token, and the UI built into a
// temporary folder.
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { startService as startLocalService } from "../support/service";

const root = path.resolve(__dirname, "../..");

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
  /** The workspace folder (SQLite file "workspace.db"). */
  dataDir: string;
  /** Runs SQL against the workspace database (seeding rows the API cannot make). */
  sql(script: string): void;
  /** A JSON call with the owner token. */
  api<T = Record<string, unknown>>(
    method: string,
    p: string,
    body?: unknown,
  ): Promise<T>;
}

export async function startService(
  options: { turnStepMs?: number; maxBody?: number } = {},
): Promise<RunningService> {
  const local = await startLocalService({
    ui: builtUi(),
    https: false,
    turnStepMs: options.turnStepMs,
    maxBody: options.maxBody,
  });
  const token = await local.token();
  return {
    url: local.httpOrigin,
    token,
    dataDir: local.dataDir,
    sql: (script) =>
      void execFileSync("sqlite3", [path.join(local.dataDir, "workspace.db")], {
        input: script,
      }),
    // An empty reply (204) reads as an empty object.
    api: async (method, p, body) =>
      ((await local.api(method, p, body, token)) ?? {}) as never,
    stop: () => local.stop(),
  };
}
