// Mail as a user meets it: real MIME messages delivered over SMTP by Python's smtplib
// show in the Mail panel's folders with their codes and hold reasons; trusting a held
// sender, a failed star, and the bell with its centre and an in-page alert.
import { execFile } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { startService as startLocalService } from "../support/service";
import { builtUi, launchBrowser, openWorkspace, repo, type Service } from "./shellHarness";

const run = promisify(execFile);
const SHOTS = process.env.MORVEX_SHOTS ?? "";

let browser: Browser;
let service: Service;
let stopService: () => Promise<void>;
let smtpPort = 0;
let token: string;
let page: Page;

async function deliver(specs: Record<string, string>[]) {
  const dir = mkdtempSync(path.join(tmpdir(), "mail-spec-"));
  const file = path.join(dir, "spec.json");
  writeFileSync(file, JSON.stringify(specs));
  const script = path.join(repo, "tests/unit/service/fixtures/mail_sender.py");
  const { stdout } = await run("sh", ["-c", `python3 '${script}' ${smtpPort} < '${file}'`]);
  rmSync(dir, { recursive: true, force: true });
  return stdout.trim().split("\n").map((l) => JSON.parse(l) as { ok: boolean });
}

beforeAll(async () => {
  browser = await launchBrowser();
  const svc = await startLocalService({
    ui: await builtUi(),
    https: false,
    allowGuests: true,
    args: ["--smtp", "127.0.0.1:0", "--mail-auth-relay", "mx.relay.test"],
  });
  smtpPort = Number(/smtp=smtp:\/\/[^ ]+:(\d+)/.exec(svc.log.join("\n"))?.[1] ?? 0);
  expect(smtpPort).toBeGreaterThan(0);
  stopService = () => svc.stop();
  service = {
    url: svc.httpOrigin,
    dataDir: svc.dataDir,
    db: path.join(svc.dataDir, "workspace.db"),
    stop: () => svc.stop(),
    ownerToken: () => svc.token(),
    sql: async () => "",
    api: (tok, method, p, body) => svc.api(method, p, body, tok),
  };
  token = await service.ownerToken();
  await service.api(token, "POST", "/v1/mail/domains", { domain: "mail.test" });
  await service.api(token, "POST", "/v1/mail/domains/mail.test/verify", { verified: true });
  await service.api(token, "POST", "/v1/mail/address", { prefix: "bot" });
  await service.api(token, "POST", "/v1/mail/rules", { pattern: "partner.test", effect: "allow" });
  const sent = await deliver([
    { kind: "attachment", to: "bot@mail.test", subject: "Quarterly report" },
    { kind: "html_only", to: "bot@mail.test", subject: "Welcome" },
    { kind: "forged", to: "bot@mail.test", subject: "Wire money now", from: "ceo@partner.test" },
    { kind: "signed", to: "bot@mail.test", subject: "Hello from a stranger", from: "someone@elsewhere.test" },
  ]);
  expect(sent.every((r) => r.ok)).toBe(true);
  ({ page } = await openWorkspace(browser, service, { token }));
}, 300_000);

afterAll(async () => {
  await browser?.close();
  await stopService?.();
});

async function openMail() {
  await page.keyboard.press("Control+K");
  await page.getByRole("combobox", { name: "Command palette" }).fill("Mail");
  await page.keyboard.press("Enter");
  const dialog = page.getByRole("dialog", { name: "Mail" });
  await dialog.waitFor();
  return dialog;
}

describe("Mail panel", () => {
  it("shows delivered mail in its folders, with the code and the hold reason", async () => {
    const dialog = await openMail();
    await dialog.getByText("bot@mail.test").first().waitFor();
    const inbox = dialog.getByRole("list", { name: "Inbox" });
    await inbox.getByText("Quarterly report").waitFor();
    await inbox.getByText("482913").waitFor();
    expect(await dialog.getByRole("button", { name: /^Inbox/ }).textContent()).toContain("2");
    await inbox.getByText("Welcome").click();
    await dialog.getByText("code 482913").waitFor();
    expect(await dialog.locator(".ml-body").textContent()).toContain("Welcome aboard!");
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/mail-inbox.png` });

    await dialog.getByRole("button", { name: "Junk", exact: true }).first().click();
    const junk = dialog.getByRole("list", { name: "Junk" });
    await junk.getByText("Hello from a stranger").click();
    await dialog.getByText("Sender is not on the allowlist.").waitFor();
    await junk.getByText("Wire money now").click();
    await dialog.getByText("Failed sender authentication — the From: address could not be verified.").waitFor();
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/mail-junk.png` });

    // Trusting the sender allows the address and moves the message to the inbox.
    await dialog.getByRole("button", { name: "Trust sender" }).click();
    await junk.getByText("Wire money now").waitFor({ state: "detached" });
    const rules = (await service.api(token, "GET", "/v1/mail/rules")).rules as { pattern: string }[];
    expect(rules.map((r) => r.pattern)).toContain("ceo@partner.test");
    await dialog.getByRole("button", { name: /^Inbox/ }).click();
    await inbox.getByText("Wire money now").waitFor();
  });

  it("puts a star back when starring fails", async () => {
    const dialog = page.getByRole("dialog", { name: "Mail" });
    await page.route("**/v1/mail/messages/*/star", (r) => r.fulfill({ status: 500, body: "{}" }));
    await dialog.getByRole("list", { name: "Inbox" }).getByText("Quarterly report").click();
    await dialog.getByRole("button", { name: "Star", exact: true }).click();
    await dialog.getByRole("alert").waitFor();
    await dialog.getByRole("button", { name: "Star", exact: true }).waitFor();
    expect(await dialog.getByRole("list", { name: "Inbox" }).textContent()).not.toContain("★");
    await page.unroute("**/v1/mail/messages/*/star");
    await dialog.getByRole("button", { name: "Close" }).first().click();
  });
});

describe("Notifications", () => {
  // Mail wakes the primary bot; while its conversation is open the page marks that
  // news read at once, so the user looks at another bot when the mail comes in.
  it("counts new mail on the bell and lists it in the centre", async () => {
    const rows = page.locator(".cb-sidebar .cb-row");
    await rows.nth(1).locator(".cb-row__main").click();
    await page.locator('.cb-sidebar .cb-row__main[aria-current="true"]').first().waitFor();
    expect((await deliver([{ kind: "signed", to: "bot@mail.test", subject: "Bell news" }]))[0].ok).toBe(true);
    const bell = page.locator(".nt-bell");
    await expect.poll(async () => (await bell.getAttribute("aria-label")) ?? "", { timeout: 20_000 }).toMatch(/^Notifications, [1-9]\d* unread$/);
    await bell.click();
    const centre = page.getByRole("dialog", { name: "Notification centre" });
    await centre.getByText("New mail from alice@partner.test").first().waitFor();
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/notification-centre.png` });
    await centre.getByRole("tab", { name: "Settings" }).click();
    await centre.getByText("Alert me").waitFor();
    await centre.getByRole("tab", { name: "All" }).click();
    await centre.getByRole("button", { name: "Mark all read" }).click();
    await page.getByRole("button", { name: "Notifications, 0 unread" }).waitFor();
    await page.keyboard.press("Escape");
  });

  it("raises a browser alert for new mail; opening it selects the bot", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
    await context.addInitScript(() => {
      localStorage.setItem("morvex-bot.onboarded", "1");
      localStorage.setItem("morvex-bot.osPermissions.done", "1");
      const shown: { title: string; body: string; open: () => void }[] = [];
      (window as unknown as { shownAlerts: typeof shown }).shownAlerts = shown;
      class FakeNotification {
        static permission = "granted";
        static requestPermission = async () => "granted";
        onclick: (() => void) | null = null;
        constructor(title: string, o: { body: string }) {
          shown.push({ title, body: o.body, open: () => this.onclick?.() });
        }
        close() {}
      }
      Object.defineProperty(window, "Notification", { value: FakeNotification, configurable: true });
      document.hasFocus = () => false;
    });
    await service.api(token, "PUT", "/v1/me/notification-settings", {
      settings: { kinds: { worker: false, routine: true, handoff: true, approval: true }, desktop: true, browser: true, sound: false, email: false },
    });
    const second = await context.newPage();
    await second.goto(`${service.url}/?token=${encodeURIComponent(token)}`);
    const rows = second.locator(".cb-sidebar .cb-row");
    await rows.nth(1).waitFor({ timeout: 20_000 });
    await rows.nth(1).locator(".cb-row__main").click();
    const other = await rows.nth(1).getAttribute("data-id");
    // The first poll has run once the bell shows; mail after it is new.
    await second.locator(".nt-bell").waitFor();
    await second.waitForTimeout(500);
    expect((await deliver([{ kind: "signed", to: "bot@mail.test", subject: "Fresh news" }]))[0].ok).toBe(true);
    await second.waitForFunction(() => (window as unknown as { shownAlerts: unknown[] }).shownAlerts.length > 0, null, { timeout: 20_000 });
    const alerts = await second.evaluate(() => (window as unknown as { shownAlerts: { title: string; body: string }[] }).shownAlerts.map((a) => ({ title: a.title, body: a.body })));
    // Kinds switched off ("worker": the task the mail starts) raise nothing.
    expect(alerts).toEqual([{ title: "New mail from alice@partner.test", body: "Fresh news" }]);
    await second.evaluate(() => (window as unknown as { shownAlerts: { open: () => void }[] }).shownAlerts[0].open());
    expect(other).not.toBe("chief-of-staff");
    await expect.poll(() => second.locator('.cb-sidebar .cb-row[data-selected="true"]').first().getAttribute("data-id")).toBe("chief-of-staff");
    await context.close();
  });
});
