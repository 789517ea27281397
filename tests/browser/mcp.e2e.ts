// MCP servers and their sign-in as a user meets them: the built UI in Chromium, the
// local service and the MCP servers of tests/fixtures/mcp. Each server is added by URL
// in the Extensions tab and shows its real state and tools; the OAuth one is
// authorized through the provider's real redirects, then revoked and removed.
import { spawn, type ChildProcess } from "node:child_process";
import path from "node:path";
import { createInterface } from "node:readline";
import type { Browser, Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, openWorkspace, repo, startService, type Service } from "./shellHarness";

let svc: Service;
let browser: Browser;
let token: string;
let fixture: ChildProcess;
let fixtureUrl = "";
const shots = process.env.MORVEX_SHOTS_DIR;

async function startFixture(): Promise<void> {
  fixture = spawn("node", [path.join(repo, "tests/fixtures/mcp/servers.mjs")], { stdio: ["ignore", "pipe", "inherit"] });
  const first = await new Promise<string>((resolve, reject) => {
    createInterface({ input: fixture.stdout! }).once("line", resolve);
    fixture.once("exit", () => reject(new Error("the MCP fixture stopped")));
  });
  fixtureUrl = `http://127.0.0.1:${(JSON.parse(first) as { port: number }).port}`;
}

async function openExtensions(page: Page): Promise<Locator> {
  await page.keyboard.press("Control+K");
  await page.getByRole("combobox", { name: "Command palette" }).waitFor();
  await page.locator('#cb-palette-list [data-id="act-plugins"]').click();
  const dialog = page.getByRole("dialog", { name: "Apps" });
  await dialog.waitFor();
  await dialog.getByRole("tab", { name: "Extensions" }).click();
  return dialog;
}

async function addServer(dialog: Locator, name: string, url: string) {
  await dialog.getByLabel("Name", { exact: true }).fill(name);
  await dialog.getByLabel("URL", { exact: true }).fill(url);
  await dialog.getByRole("button", { name: "Add", exact: true }).click();
  await dialog.locator(".ext-row", { hasText: name }).waitFor();
}

const row = (dialog: Locator, name: string) => dialog.locator(".ext-row", { hasText: name });
const pill = (r: Locator) => r.locator(".kit-state-pill");

beforeAll(async () => {
  await startFixture();
  svc = await startService();
  browser = await launchBrowser();
  token = await svc.ownerToken();
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await svc?.stop();
  fixture?.kill();
});

describe("MCP servers in the Extensions tab", () => {
  it("adds each server by URL and shows what its check found", async () => {
    const { context, page } = await openWorkspace(browser, svc, { token });
    const dialog = await openExtensions(page);
    await addServer(dialog, "Open tools", `${fixtureUrl}/open/mcp`);
    await addServer(dialog, "Older tools", `${fixtureUrl}/legacy/sse`);
    await addServer(dialog, "Private notes", `${fixtureUrl}/secure/mcp`);
    await addServer(dialog, "Broken", `${fixtureUrl}/broken/mcp`);
    // The form clears, keeping the transport.
    expect(await dialog.getByLabel("URL", { exact: true }).inputValue()).toBe("");

    // The tab checks again by itself until every server has an answer.
    await expect.poll(() => pill(row(dialog, "Open tools")).textContent(), { timeout: 20_000 }).toBe("Connected");
    await expect.poll(() => pill(row(dialog, "Older tools")).textContent(), { timeout: 20_000 }).toBe("Connected");
    await expect.poll(() => pill(row(dialog, "Private notes")).textContent(), { timeout: 20_000 }).toBe("Needs auth");
    await expect.poll(() => pill(row(dialog, "Broken")).textContent(), { timeout: 20_000 }).toBe("Error");
    expect(await row(dialog, "Open tools").locator(".ext-tools code").allTextContents()).toEqual(["echo", "add"]);
    expect(await row(dialog, "Older tools").locator(".ext-tools code").allTextContents()).toEqual(["legacy_echo"]);
    expect(await row(dialog, "Broken").locator(".ext-row__meta").textContent()).toContain("Upstream database is offline");
    expect(await row(dialog, "Private notes").getByRole("button", { name: "Authorize" }).count()).toBe(1);
    expect(await row(dialog, "Open tools").getByRole("button", { name: /Authorize/ }).count()).toBe(0);
    if (shots) await page.screenshot({ path: path.join(shots, "mcp-extensions.png") });
    await context.close();
  });

  it("authorizes the OAuth server through the browser, then revokes and removes it", async () => {
    const { context, page } = await openWorkspace(browser, svc, { token });
    let dialog = await openExtensions(page);
    const secure = row(dialog, "Private notes");
    await secure.getByRole("button", { name: "Authorize" }).click();
    // Off to the provider, which consents at once and sends the browser back.
    await page.waitForURL(/connector=ok/, { timeout: 20_000 });
    await page.locator(".cb-app").waitFor();
    expect(new URL(page.url()).origin).toBe(svc.url);

    dialog = await openExtensions(page);
    const again = row(dialog, "Private notes");
    await expect.poll(() => pill(again).textContent(), { timeout: 20_000 }).toBe("Connected");
    expect(await again.locator(".ext-tools code").allTextContents()).toEqual(["private_notes", "search_docs"]);
    expect(await again.getByRole("button", { name: "Re-authorize" }).count()).toBe(1);
    if (shots) await page.screenshot({ path: path.join(shots, "mcp-authorized.png") });

    page.once("dialog", (d) => void d.accept());
    await again.getByRole("button", { name: "Revoke" }).click();
    await expect.poll(() => pill(again).textContent(), { timeout: 20_000 }).toBe("Needs auth");
    expect(await again.getByRole("button", { name: "Revoke" }).count()).toBe(0);

    page.once("dialog", (d) => void d.accept());
    await again.getByRole("button", { name: "Remove" }).click();
    await expect.poll(() => row(dialog, "Private notes").count()).toBe(0);
    const status = await svc.api(token, "GET", "/v1/connectors/status");
    expect(status.mcp.map((s: { name: string }) => s.name)).not.toContain("Private notes");
    await context.close();
  });
});
