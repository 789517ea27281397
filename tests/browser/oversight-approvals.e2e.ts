// The approvals dialog against the local service: what each card offers, and that
// approving, allowing for good and refusing with a reason reach the service.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launchBrowser, openWorkspace, startService, type Service } from "./shellHarness";

const SHOTS = process.env.MORVEX_SHOTS ?? "";

let browser: Browser;
let service: Service;
let token: string;
let page: Page;
let botId: string;

async function addApproval(id: string, fields: Record<string, unknown>) {
  const data = JSON.stringify({ id, botId, status: "pending", ...fields }).replace(/'/g, "''");
  await service.sql(
    // The service may be writing as the suite starts: wait for its lock.
    `PRAGMA busy_timeout = 5000; INSERT INTO approvals (id, bot_id, status, data, created_at) VALUES ('${id}','${botId}','pending','${data}',${Date.now()});`,
  );
}

async function openConfirm() {
  await page.keyboard.press("Control+K");
  await page.getByRole("combobox", { name: "Command palette" }).fill("Confirm");
  await page.keyboard.press("Enter");
  return page.getByRole("dialog", { name: "Confirm" });
}

const statusOf = async (id: string) =>
  ((await service.api(token, "GET", "/v1/approvals?status=all")).approvals as { id: string; status: string; reason?: string; scope?: string }[]).find(
    (a) => a.id === id,
  );

beforeAll(async () => {
  browser = await launchBrowser();
  service = await startService();
  token = await service.ownerToken();
  botId = (await service.api(token, "GET", "/v1/bots")).bots[0].id;
  const soon = new Date(Date.now() + 59 * 60_000 + 30_000).toISOString();
  await addApproval("ap-mail", { kind: "gmail_send", title: "Send the memo", detail: "To: team@example.com", expiresAt: soon });
  await addApproval("ap-risky-mail", { kind: "gmail_send", risk: "high", title: "Send the contract" });
  await addApproval("ap-delete", { kind: "delete", title: "Delete the draft folder", decidedBy: "ann", approverRole: "lead" });
  await addApproval("ap-shell", { kind: "computer_shell", title: "Run the report script" });
  ({ page } = await openWorkspace(browser, service, { token }));
});

afterAll(async () => {
  await browser?.close();
  await service?.stop();
});

describe("Confirm", () => {
  it("offers Always allow only for requests that are not high-risk", async () => {
    const dialog = await openConfirm();
    await dialog.getByText("Bots ask before send / pay / public actions.").waitFor();
    const card = (title: string) => dialog.getByRole("listitem", { name: title });
    await card("Run the report script").waitFor();
    const offers = async (title: string) => ({
      primary: (await card(title).getByRole("button", { name: /^(Send this|Approve)$/ }).textContent()) ?? "",
      always: await card(title).getByRole("button", { name: "Always allow" }).count(),
    });
    expect(await offers("Send the memo")).toEqual({ primary: "Send this", always: 1 });
    expect(await offers("Send the contract")).toEqual({ primary: "Send this", always: 0 });
    expect(await offers("Delete the draft folder")).toEqual({ primary: "Approve", always: 0 });
    expect(await offers("Run the report script")).toEqual({ primary: "Approve", always: 1 });
    expect(await card("Send the memo").textContent()).toContain("Expires in 1h");
    expect(await card("Delete the draft folder").textContent()).toContain("Decided by ann (lead)");
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/approvals.png` });
  });

  it("approves once, allows for good, and refuses with the reason given", async () => {
    const dialog = page.getByRole("dialog", { name: "Confirm" });
    const card = (title: string) => dialog.getByRole("listitem", { name: title });

    await card("Send the memo").getByRole("button", { name: "Send this" }).click();
    await card("Send the memo").waitFor({ state: "detached" });
    expect(await statusOf("ap-mail")).toMatchObject({ status: "approved" });

    await card("Run the report script").getByRole("button", { name: "Always allow" }).click();
    await card("Run the report script").waitFor({ state: "detached" });
    expect(await statusOf("ap-shell")).toMatchObject({ status: "approved", scope: "always" });

    // Reject opens the reason field; pressing it again closes it and clears the text.
    const risky = card("Send the contract");
    await risky.getByRole("button", { name: "Reject" }).click();
    const reason = risky.getByRole("textbox", { name: "Reason (fed back to the agent & remembered)" });
    await reason.fill("draft first");
    await risky.getByRole("button", { name: "Reject" }).click();
    expect(await reason.count()).toBe(0);
    await risky.getByRole("button", { name: "Reject" }).click();
    expect(await reason.inputValue()).toBe("");
    expect(await reason.evaluate((el) => el === document.activeElement)).toBe(true);
    await reason.fill("Not before legal signs off");
    await reason.press("Enter");
    await risky.waitFor({ state: "detached" });
    expect(await statusOf("ap-risky-mail")).toMatchObject({ status: "rejected", reason: "Not before legal signs off" });

    // An empty reason is left out.
    await card("Delete the draft folder").getByRole("button", { name: "Reject" }).click();
    await card("Delete the draft folder").getByRole("button", { name: "Confirm denial" }).click();
    await dialog.getByText("Nothing to confirm").waitFor();
    const denied = await statusOf("ap-delete");
    expect(denied?.status).toBe("rejected");
    expect(denied?.reason ?? "").toBe("");
  });
});
