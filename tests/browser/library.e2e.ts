// Skills, memory, pages, vault and template exchange as a user meets them: the built
// UI in Chromium against the local service, with the service's answers and the
// database file checked behind the screen.
import { readFileSync, statSync, existsSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launchBrowser, openWorkspace, startService, type Service } from "./shellHarness";

let svc: Service;
let browser: Browser;
let token: string;
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- replies are read field by field
const api = (method: string, p: string, body?: unknown): Promise<any> => svc.api(token, method, p, body);
const shots = process.env.MORVEX_SHOTS_DIR;

async function raw(method: string, p: string, body?: unknown) {
  const res = await fetch(svc.url + p, {
    method,
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
    body: typeof body === "string" ? body : body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: res.status, body: (await res.json().catch(() => null)) as Record<string, unknown> | null };
}

async function openFromPalette(page: Page, id: string, title: string) {
  await page.keyboard.press("Control+K");
  await page.getByRole("combobox", { name: "Command palette" }).waitFor();
  await page.locator(`#cb-palette-list [data-id="${id}"]`).click();
  const dialog = page.getByRole("dialog", { name: title });
  await dialog.waitFor();
  return dialog;
}

beforeAll(async () => {
  svc = await startService();
  browser = await launchBrowser();
  token = await svc.ownerToken();
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await svc?.stop();
});

describe("skills and memory", () => {
  it("restores an earlier version of a skill after reading its difference", async () => {
    const v1 = "1. Gather the week's notes\n2. Summarise\n3. Send to the team";
    const { skill } = await api("POST", "/v1/skills", { name: "Digest", description: "Weekly digest", instructions: v1, tags: ["weekly"] });
    await api("PATCH", `/v1/skills/${skill.id}`, { instructions: v1.replace("Summarise", "Summarise in three bullets") });

    const { context, page } = await openWorkspace(browser, svc, { token });
    const dialog = await openFromPalette(page, "act-skills", "Skills");
    await dialog.getByRole("button", { name: "Mine" }).click();
    await dialog.locator(".sk-row", { hasText: "Digest" }).getByRole("button", { name: "View" }).click();
    await dialog.getByRole("button", { name: "History" }).click();
    await dialog.getByRole("button", { name: /^v1/ }).click();
    await dialog.getByText("Against the current version: 1 added · 1 removed").waitFor();
    expect(await dialog.locator(".sk-diff__line.is-deleted").textContent()).toBe("− 2. Summarise");
    expect(await dialog.locator(".sk-diff__line.is-added").textContent()).toBe("+ 2. Summarise in three bullets");
    if (shots) await page.screenshot({ path: path.join(shots, "skills-diff.png") });
    await dialog.getByRole("button", { name: "Restore this version" }).click();

    await expect.poll(async () => (await api("GET", `/v1/skills/${skill.id}`)).skill.instructions).toBe(v1);
    await expect.poll(() => dialog.locator(".sk-steps").textContent()).toBe(v1);
    await dialog.locator(".sk-version", { hasText: "v3" }).first().waitFor();
    // The history now holds the two replaced versions.
    expect((await api("GET", `/v1/skills/${skill.id}/revisions`)).revisions.map((r: { version: number }) => r.version)).toEqual([2, 1]);
    await context.close();
  });

  it("edits a memory in place and forgets it", async () => {
    const { memory } = await api("POST", "/v1/memory", { text: "Prefers short replies", scope: "user", tier: "note" });
    const { context, page } = await openWorkspace(browser, svc, { token });
    await page.locator(".ov-strip__lead").click();
    await page.getByRole("button", { name: "Manage" }).click();
    const dialog = page.getByRole("dialog", { name: "Memory" });
    await dialog.getByRole("button", { name: "Prefers short replies" }).click();
    const input = dialog.locator(".sk-mem-row input");
    const row = dialog.locator(".sk-mem-row", { hasText: "Prefers very short replies" });
    await input.fill("  Prefers very short replies ");
    await input.press("Enter");
    await expect
      .poll(async () => (await api("GET", "/v1/memory")).memories.find((m: { id: string }) => m.id === memory.id)?.text)
      .toBe("Prefers very short replies");
    await row.getByRole("button", { name: "Make profile" }).click();
    await row.locator(".sk-chip.is-mine", { hasText: "Profile" }).waitFor();
    await row.getByRole("button", { name: "Forget" }).click();
    await row.waitFor({ state: "detached" });
    expect((await api("GET", "/v1/memory")).memories.map((m: { id: string }) => m.id)).not.toContain(memory.id);
    await context.close();
  });
});

describe("saved fields", () => {
  it("masks secret-looking values until shown and saves an edited value", async () => {
    await api("PUT", "/v1/form-values", { key: "wifi-password", label: "Wifi", value: "hunter22" });
    await api("PUT", "/v1/form-values", { key: "full-name", label: "Full name", value: "Ana Li" });
    const { context, page } = await openWorkspace(browser, svc, { token });
    await page.locator(".cb-chat-actions").getByRole("button", { name: "More actions" }).click();
    await page.getByRole("button", { name: "Saved fields" }).click();
    const dialog = page.getByRole("dialog", { name: "Saves" });
    const secret = dialog.getByRole("button", { name: "Edit the value of wifi-password" });
    await expect.poll(() => secret.textContent()).toBe("hu••••");
    await dialog.getByRole("button", { name: "Edit the value of full-name" }).waitFor();
    expect(await dialog.getByRole("button", { name: "Edit the value of full-name" }).textContent()).toBe("Ana Li");
    await dialog.getByRole("button", { name: "Show" }).click();
    expect(await secret.textContent()).toBe("hunter22");
    if (shots) await page.screenshot({ path: path.join(shots, "saved-fields.png") });
    await dialog.getByRole("button", { name: "Hide" }).click();
    expect(await secret.textContent()).toBe("hu••••");

    await dialog.getByRole("button", { name: "Edit the value of full-name" }).click();
    const input = dialog.getByRole("textbox", { name: "Edit the value of full-name" });
    await input.fill("Ana Lindqvist");
    await input.press("Enter");
    await expect
      .poll(async () => (await api("GET", "/v1/form-values")).formValues.find((f: { key: string }) => f.key === "full-name")?.value)
      .toBe("Ana Lindqvist");
    await context.close();
  });
});

describe("pages", () => {
  it("publishes a page whose public link opens without sign-in and whose script reaches nothing", async () => {
    const body =
      '<p id="hello">Hello from the page</p>' +
      "<script>document.title = 'ran:' + localStorage.getItem('morvex-bot.onboarded')</script>";
    await api("POST", "/v1/pages", { title: "Launch plan", body });
    const { context, page } = await openWorkspace(browser, svc, { token });
    const dialog = await openFromPalette(page, "act-pages", "Pages");
    await dialog.getByRole("button", { name: /Launch plan/ }).click();
    const popup = context.waitForEvent("page");
    await dialog.getByRole("button", { name: "Publish" }).click();
    const opened = await popup;
    await opened.waitForLoadState();
    expect(opened.url()).toMatch(/\/s\/[0-9a-f]{32}$/);
    // Opened beside the app, with the app's storage at hand, the script still did not run.
    expect(await opened.title()).toBe("Launch plan");
    await dialog.getByText("rev 1 · Published").waitFor();
    await dialog.getByRole("button", { name: "Copy public link" }).waitFor();

    // A stranger's browser: no token, and the document's origin is opaque.
    const stranger = await browser.newContext();
    const view = await stranger.newPage();
    const res = await view.goto(opened.url());
    expect(res?.status()).toBe(200);
    expect(res?.headers()["content-security-policy"]).toMatch(/^sandbox; default-src 'none'/);
    expect(await view.locator("#hello").textContent()).toBe("Hello from the page");
    expect(await view.title()).toBe("Launch plan");
    expect(
      await view.evaluate(() => {
        try {
          return String(window.localStorage.length);
        } catch (e) {
          return `blocked:${(e as Error).name}`;
        }
      }),
    ).toBe("blocked:SecurityError");

    // Unpublished, the link stops answering.
    await dialog.getByRole("button", { name: "Unpublish" }).click();
    await dialog.getByText(/^rev 1$/).waitFor();
    expect((await view.goto(opened.url()))?.status()).toBe(404);
    await stranger.close();
    await context.close();
  });

  it("keeps revisions and restores one", async () => {
    const { page: pg } = await api("POST", "/v1/pages", { title: "Notes", body: "first" });
    await api("PATCH", `/v1/pages/${pg.id}`, { body: "second" });
    expect((await api("GET", `/v1/pages/${pg.id}/revisions`)).revisions).toEqual([{ rev: 1, title: "Notes", body: "first" }]);
    const { page: back } = await api("POST", `/v1/pages/${pg.id}/restore`, { rev: 1 });
    expect([back.rev, back.body]).toEqual([3, "first"]);
    expect((await raw("POST", `/v1/pages/${pg.id}/restore`, { rev: 9 })).status).toBe(404);
    expect((await raw("POST", `/v1/pages/${pg.id}/restore`, { rev: "1" })).status).toBe(400);
    const blank = await raw("PATCH", `/v1/pages/${pg.id}`, { title: "   " });
    expect([blank.status, blank.body?.message]).toEqual([400, "title: must not be empty"]);
  });
});

describe("meeting notes", () => {
  it("turns a pasted transcript into a summary and tasks", async () => {
    const { context, page } = await openWorkspace(browser, svc, { token });
    const dialog = await openFromPalette(page, "act-meetings", "Meeting notes");
    await dialog.getByRole("status").filter({ hasText: "No meeting notes yet" }).waitFor();
    await dialog.getByLabel("Title").fill("Weekly sync");
    await dialog.getByLabel("Transcript").fill("We agreed on the launch date.\n- [ ] Book the venue\nTODO: draft the invite\n*\n");
    await dialog.getByRole("button", { name: "Save notes" }).click();
    const card = dialog.locator(".lib-card", { hasText: "Weekly sync" });
    await card.getByText("2 tasks").waitFor();
    await card.getByText("We agreed on the launch date.").waitFor();
    await context.close();
    const refused = await raw("POST", "/v1/meetings", { botId: "no-such-bot", transcript: "x" });
    expect(refused.status).toBe(404);
  });
});

describe("vault", () => {
  it("never answers or stores a password in the clear", async () => {
    const secret = "hunter2-Vault-Secret-8731";
    const { context, page } = await openWorkspace(browser, svc, { token });
    const dialog = await openFromPalette(page, "act-vault", "Vault");
    await dialog.getByLabel("Site").fill("mail.example.com");
    await dialog.getByLabel("Username").fill("ana");
    await dialog.getByLabel("Password", { exact: true }).fill(secret);
    await dialog.getByRole("button", { name: "Save login" }).click();
    await dialog.getByLabel("Password saved").waitFor();
    expect(await dialog.getByLabel("Password", { exact: true }).inputValue()).toBe("");
    expect(await dialog.getByLabel("Site").inputValue()).toBe("mail.example.com");
    if (shots) await page.screenshot({ path: path.join(shots, "vault.png") });
    await context.close();

    const { entries } = await api("GET", "/v1/vault");
    expect(entries).toEqual([
      { id: expect.any(String), kind: "login", site: "mail.example.com", username: "ana", hasPassword: true },
    ]);
    expect(JSON.stringify(entries)).not.toContain(secret);
    for (const f of ["workspace.db", "workspace.db-wal"].map((n) => path.join(svc.dataDir, n)).filter(existsSync))
      expect(readFileSync(f).includes(secret)).toBe(false);
    expect(statSync(path.join(svc.dataDir, "vault.key")).mode & 0o777).toBe(0o600);

    const contact = await api("POST", "/v1/vault/contacts", { name: "Bo", emails: [" bo@x.io ", ""], phones: [] });
    expect(contact.entry).toMatchObject({ kind: "contact", name: "Bo", emails: ["bo@x.io"], phones: [] });
    expect((await raw("DELETE", `/v1/vault/${contact.entry.id}`)).status).toBe(204);
    expect((await raw("DELETE", `/v1/vault/${contact.entry.id}`)).status).toBe(404);
  });
});

describe("template exchange", () => {
  it("refuses a broken import and changes nothing", async () => {
    await api("POST", "/v1/template-exchange", { id: "team-sync", name: "Team sync", rooms: [], routines: [] });
    const before = await api("GET", "/v1/template-exchange/team-sync");

    const { context, page } = await openWorkspace(browser, svc, { token });
    const dialog = await openFromPalette(page, "act-templates", "Template exchange");
    const paste = dialog.getByLabel("Paste JSON");
    await paste.fill("[1, 2]");
    await dialog.getByRole("button", { name: "Import" }).click();
    await dialog.getByText("That is not JSON.").waitFor();
    await paste.fill('{"id": "daily-standup", "name": "Mine now"}');
    await dialog.getByRole("button", { name: "Import" }).click();
    await dialog.getByText("Built-in templates cannot be imported. Change the id.").waitFor();
    await dialog.getByLabel("Load by id").fill("daily-standup");
    await dialog.getByRole("button", { name: "Load" }).click();
    await expect.poll(() => paste.inputValue()).toContain('"id": "daily-standup"');
    if (shots) await page.screenshot({ path: path.join(shots, "templates.png") });
    await context.close();

    // A template that fails a check part-way (its routines) leaves the stored one whole.
    const tooMany = { id: "team-sync", name: "Renamed", rooms: [], routines: Array.from({ length: 51 }, (_, i) => ({ name: `r${i}` })) };
    const refused = await raw("POST", "/v1/template-exchange", tooMany);
    expect([refused.status, refused.body?.error]).toEqual([400, "too_many"]);
    const stale = await raw("POST", "/v1/template-exchange", { id: "team-sync", name: "Renamed", version: 1 });
    expect([stale.status, stale.body?.error]).toEqual([409, "version_conflict"]);
    expect((await raw("POST", "/v1/template-exchange", "{not json")).status).toBe(400);
    expect(await api("GET", "/v1/template-exchange/team-sync")).toEqual(before);

    const next = await api("POST", "/v1/template-exchange", { id: "team-sync", name: "Renamed", version: 2 });
    expect(next.template).toMatchObject({ name: "Renamed", version: 2 });
    const restored = await api("POST", "/v1/template-exchange/team-sync/restore", { version: 1 });
    expect(restored.template).toMatchObject({ name: "Team sync", version: 3 });
    expect((await raw("POST", "/v1/template-exchange/team-sync/restore", { version: 8 })).body?.error).toBe("not_found");
  });
});

