// Shared set-up of the shell suites: the built UI, a local service on a free
// port with its own data folder, and a fresh headless Chromium.
import { execFile } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { fileURLToPath } from "node:url";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { launchChromium } from "../support/browser";
import { startService as startLocalService } from "../support/service";

const run = promisify(execFile);
export const repo = path.resolve(
  path.dirname(fileURLToPath(import.meta.url)),
  "../..",
);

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
  // eslint-disable-next-line @typescript-eslint/no-explicit-any -- replies are read field by field
  api(token: string, method: string, p: string, body?: unknown): Promise<any>;
}

export async function startService(
  opts: { offerVersion?: string; allowGuests?: boolean; env?: Record<string, string> } = {},
): Promise<Service> {
  const ui = await builtUi();
  const svc = await startLocalService({
    ui,
    env: opts.env,
    offerVersion: opts.offerVersion,
    https: false,
    // Pages opened without a token enter through the guest probe, unless a
    // suite checks what a page without a session meets.
    allowGuests: opts.allowGuests ?? true,
  });
  const db = path.join(svc.dataDir, "workspace.db");
  return {
    url: svc.httpOrigin,
    dataDir: svc.dataDir,
    db,
    stop: () => svc.stop(),
    ownerToken: () => svc.token(),
    async sql(statement: string) {
      const { stdout } = await run("sqlite3", [db, statement]);
      return stdout;
    },
    api: (token, method, p, body) => svc.api(method, p, body, token),
  };
}

export function launchBrowser(): Promise<Browser> {
  return launchChromium();
}

export interface OpenOptions {
  token?: string;
  width?: number;
  height?: number;
  colorScheme?: "light" | "dark";
  /** A fresh profile: the first-run welcome shows. */
  firstRun?: boolean;
  /** More of the page address's query, e.g. "playbook=…". */
  query?: string;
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
  await context.addInitScript((firstRun) => {
    try {
      if (!firstRun) localStorage.setItem("morvex-bot.onboarded", "1");
      localStorage.setItem("morvex-bot.osPermissions.done", "1");
    } catch {
      /* storage unavailable */
    }
  }, !!o.firstRun);
  const page = await context.newPage();
  page.on("pageerror", (e) => console.error("page error:", e.message));
  const params = [o.token ? `token=${encodeURIComponent(o.token)}` : "", o.query ?? ""].filter(Boolean);
  const q = params.length ? `/?${params.join("&")}` : "/";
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
    interface Violation {
      id: string;
      impact: string | null;
      nodes: { target: string[] }[];
    }
    const axe = (
      window as unknown as {
        axe: {
          run(
            ctx: unknown,
            opts: unknown,
          ): Promise<{ violations: Violation[] }>;
        };
      }
    ).axe;
    const res = await axe.run(sel ? { include: [sel] } : document, {
      resultTypes: ["violations"],
    });
    return res.violations
      .filter((v) => v.impact === "serious" || v.impact === "critical")
      .map(
        (v) =>
          `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`,
      );
  }, include ?? null);
  return found;
}
