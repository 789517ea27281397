// Apps as a user meets them: connect GitHub with a pasted token (it shows connected and
// the token never comes back from the service), remove it, save instructions for an app,
// search in Chinese, and see a model turn counted on the Features tab.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { startOpenAiFixture, textReply, type OpenAiFixture } from "../fixtures/openaiFixture";
import { screenshot } from "../support/browser";
import { launchBrowser, openWorkspace, startService, type Service } from "./shellHarness";

const TOKEN_TEXT = "ghp_BrowserSecret0123456789abcdef";

let browser: Browser;
let service: Service;
let model: OpenAiFixture;
let token: string;
let page: Page;

beforeAll(async () => {
  model = await startOpenAiFixture();
  service = await startService({
    env: { MORVEX_UPSTREAM_URL: model.url, MORVEX_UPSTREAM_MODEL: "fixture-model" },
  });
  browser = await launchBrowser();
  token = await service.ownerToken();
  ({ page } = await openWorkspace(browser, service, { token }));
}, 300_000);

afterAll(async () => {
  await browser?.close();
  await service?.stop();
  await model?.close();
});

async function openApps() {
  await page.keyboard.press("Control+K");
  await page.getByRole("combobox", { name: "Command palette" }).fill("Installed tools");
  await page.keyboard.press("Enter");
  const dialog = page.getByRole("dialog", { name: "Apps" });
  await dialog.waitFor();
  return dialog;
}

describe("the Apps dialog", () => {
  it("connects GitHub with a token, shows it connected, never returns the token, and removes it", async () => {
    const dialog = await openApps();
    await dialog.getByRole("region", { name: "Featured" }).waitFor();
    expect(await dialog.getByRole("region").count()).toBe(3);
    await expect.poll(() => dialog.getByTestId("catalog-chip").textContent()).toBe("Catalog bundled-1 · bundled");

    const github = dialog.locator("[data-app='github']");
    await github.getByRole("button", { name: "Add GitHub" }).click();
    // A blank token is refused before anything is sent (the alert is dismissed).
    await github.getByRole("button", { name: "Add GitHub" }).waitFor();

    await github.getByPlaceholder(/GitHub token/).fill(TOKEN_TEXT);
    await github.getByRole("button", { name: "Add GitHub" }).click();
    await github.getByRole("button", { name: "Remove GitHub" }).waitFor();
    await expect.poll(() => github.textContent()).toContain("Secret stored");
    expect(await github.getByPlaceholder(/GitHub token/).count()).toBe(0);
    await screenshot(page, "apps-github-connected");

    const plugins = await service.api(token, "GET", "/v1/plugins");
    const boot = await service.api(token, "GET", "/v1/bootstrap");
    expect(JSON.stringify([plugins, boot])).not.toContain("BrowserSecret");
    expect(plugins.plugins.find((p: { id: string }) => p.id === "github")).toMatchObject({ connected: true, hasSecret: true });

    await dialog.getByRole("tab", { name: "Yours" }).click();
    const installed = dialog.getByRole("region", { name: "Installed" });
    await installed.locator("[data-app='github']").waitFor();
    await installed.getByRole("button", { name: "Remove GitHub" }).click();
    await expect.poll(() => installed.locator("[data-app='github']").count()).toBe(0);
    const after = await service.api(token, "GET", "/v1/plugins");
    expect(after.plugins.find((p: { id: string }) => p.id === "github")).toMatchObject({ connected: false });
  });

  it("saves instructions for an app and finds apps by their Chinese name", async () => {
    const dialog = page.getByRole("dialog", { name: "Apps" });
    await dialog.getByRole("tab", { name: "Marketplace" }).click();
    const gmail = dialog.locator("[data-app='gmail']");
    await gmail.getByText("Instructions").click();
    const save = gmail.getByRole("button", { name: "Save" });
    expect(await save.isDisabled()).toBe(true);
    await gmail.getByRole("textbox", { name: "Instructions" }).fill("  Never send without asking.  ");
    await save.click();
    await gmail.getByText("Saved — bots follow this when they use it.").waitFor();
    expect(await service.api(token, "GET", "/v1/connectors/instructions")).toEqual({
      instructions: { gmail: "Never send without asking." },
    });
    expect(await dialog.locator("[data-app='gcal'] textarea").count()).toBe(0); // "soon" apps have none

    await dialog.getByRole("searchbox", { name: "Search apps" }).fill("日历");
    await expect.poll(() => dialog.locator("[data-app]").evaluateAll((els) => els.map((e) => e.getAttribute("data-app")))).toEqual(["gcal"]);
    await dialog.getByRole("searchbox", { name: "Search apps" }).fill("");
  });

  it("counts a model turn on the Features tab", async () => {
    model.script([textReply(["Counted."])]);
    const r = await service.api(token, "POST", "/v1/bots/chief-of-staff/chat", { text: "hi", stream: false, mode: "chat" });
    expect(JSON.stringify(r)).toContain("Counted.");
    const dialog = page.getByRole("dialog", { name: "Apps" });
    await dialog.getByRole("tab", { name: "Features" }).click();
    const row = dialog.locator("[data-capability='model']");
    await row.waitFor();
    await expect.poll(() => row.textContent()).toContain("Today: 1");
    expect(await row.textContent()).toContain("Ready");
    expect(await row.textContent()).toContain("fixture-model");
    expect(await dialog.getByTestId("capabilities-summary").textContent()).toContain("1 calls today");
    await row.getByRole("img", { name: "Last 7 days" }).waitFor();
    await screenshot(page, "apps-features");
  });
});
