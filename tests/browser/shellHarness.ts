// Shared set-up of the shell suites: the built UI, a local service on a free
// port with its own data folder, and a fresh headless Chromium.
import { execFile, spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { fileURLToPath } from "node:url";
import {
  chromium,
  type Browser,
  type BrowserContext,
  type Page,
} from "playwright-core";

const run = promisify(execFile);
export const repo = path.resolve(
  path.dirname(fileURLToPath(import.meta.url)),
  "../..",
);
const buildDir = path.resolve(repo, process.env.MORVEX_BUILD ?? "build");
export const serviceBin = path.join(buildDir, "morvex-bot-service");

let uiDir: string | null = null;

/** Build the UI once per run into a temporary folder the services serve. */
export async function builtUi(): Promise<string> {
  if (uiDir) return uiDir;
  const out = mkdtempSync(path.join(tmpdir(), "shell-ui-"));
  // Vite refuses to run next to another build of the same project (another
  // suite may be building right now), so wait for it and try again.
  for (let attempt = 0; ; attempt += 1) {
    try {
      await run(
        "npx",
        [
          "vite",
          "build",
          "--config",
          "ui/vite.config.ts",
          "--outDir",
          out,
          "--logLevel",
          "error",
        ],
        { cwd: repo },
      );
      break;
    } catch (e) {
      if (attempt >= 30 || !/another Vite build/i.test(String(e))) throw e;
      await new Promise((r) => setTimeout(r, 2000));
    }
  }
  uiDir = out;
  return out;
}

export interface Service {
  url: string;
  dataDir: string;
  db: string;
  stop(): Promise<void>;
  ownerToken(): Promise<string>;
  sql(statement: string): Promise<string>;
  api(token: string, method: string, p: string, body?: unknown): Promise<any>;
}

export async function startService(
  opts: { offerVersion?: string } = {},
): Promise<Service> {
  if (!existsSync(serviceBin))
    throw new Error(`service binary missing: ${serviceBin} (set MORVEX_BUILD)`);
  const ui = await builtUi();
  const dataDir = mkdtempSync(path.join(tmpdir(), "shell-data-"));
  const args = [
    "--data-dir",
    dataDir,
    "--http",
    "127.0.0.1:0",
    "--https",
    "off",
    "--ui",
    ui,
    "--quiet",
  ];
  if (opts.offerVersion) args.push("--offer-version", opts.offerVersion);
  const child: ChildProcess = spawn(serviceBin, args, {
    stdio: ["ignore", "pipe", "pipe"],
  });
  const url = await new Promise<string>((resolve, reject) => {
    let out = "";
    const timer = setTimeout(
      () => reject(new Error(`service did not start: ${out}`)),
      15_000,
    );
    const onData = (chunk: Buffer) => {
      out += chunk.toString();
      const m = /listening http=(\S+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1].replace(/\/+$/, ""));
      }
    };
    child.stdout!.on("data", onData);
    child.stderr!.on("data", onData);
    child.on("exit", (code) =>
      reject(new Error(`service exited ${code}: ${out}`)),
    );
  });
  const db = path.join(dataDir, "workspace.db");
  return {
    url,
    dataDir,
    db,
    async stop() {
      if (child.exitCode === null) {
        const done = new Promise((r) => child.once("exit", r));
        child.kill("SIGTERM");
        await done;
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
    async ownerToken() {
      const { stdout } = await run(serviceBin, [
        "token",
        "--data-dir",
        dataDir,
      ]);
      return stdout.trim();
    },
    async sql(statement: string) {
      const { stdout } = await run("sqlite3", [db, statement]);
      return stdout;
    },
    async api(token, method, p, body) {
      const res = await fetch(url + p, {
        method,
        headers: {
          Authorization: `Bearer ${token}`,
          "Content-Type": "application/json",
        },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await res.text();
      if (!res.ok) throw new Error(`${method} ${p}: ${res.status} ${text}`);
      return text ? JSON.parse(text) : null;
    },
  };
}

export async function launchBrowser(): Promise<Browser> {
  // Playwright gives every launch a fresh temporary profile of its own.
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

export interface OpenOptions {
  token?: string;
  width?: number;
  height?: number;
  colorScheme?: "light" | "dark";
}

/** Open the workspace in a fresh context; resolves once the sidebar roster shows. */
export async function openWorkspace(
  browser: Browser,
  service: Service,
  o: OpenOptions = {},
): Promise<{ context: BrowserContext; page: Page }> {
  const context = await browser.newContext({
    viewport: { width: o.width ?? 1280, height: o.height ?? 820 },
    colorScheme: o.colorScheme ?? "light",
    reducedMotion: "reduce",
  });
  await context.addInitScript(() => {
    try {
      localStorage.setItem("morvex-bot.onboarded", "1");
      localStorage.setItem("morvex-bot.osPermissions.done", "1");
    } catch {
      /* storage unavailable */
    }
  });
  const page = await context.newPage();
  page.on("pageerror", (e) => console.error("page error:", e.message));
  const q = o.token ? `/?token=${encodeURIComponent(o.token)}` : "/";
  await page.goto(service.url + q);
  await page.locator(".cb-app").waitFor({ timeout: 20_000 });
  if ((o.width ?? 1280) > 780)
    await page
      .locator(".cb-sidebar .cb-row")
      .first()
      .waitFor({ timeout: 20_000 });
  return { context, page };
}

export const axeSource = path.join(repo, "node_modules/axe-core/axe.min.js");

/** Serious and critical axe violations on the page (or inside one element). */
export async function axeViolations(
  page: Page,
  include?: string,
): Promise<string[]> {
  if (!(await page.evaluate(() => "axe" in window)))
    await page.addScriptTag({ path: axeSource });
  const found = await page.evaluate(async (sel) => {
    const axe = (window as any).axe;
    const res = await axe.run(sel ? { include: [sel] } : document, {
      resultTypes: ["violations"],
    });
    return res.violations
      .filter((v: any) => v.impact === "serious" || v.impact === "critical")
      .map(
        (v: any) =>
          `${v.id} (${v.impact}): ${v.nodes.map((n: any) => n.target.join(" ")).join(", ")}`,
      );
  }, include ?? null);
  return found;
}
