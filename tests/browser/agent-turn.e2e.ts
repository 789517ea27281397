// An agent turn on a connected (scripted) model in the real app: the plan, the tool
// cards while they run, the kept steps and the reply.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  startOpenAiFixture,
  textReply,
  toolReply,
  type OpenAiFixture,
} from "../fixtures/openaiFixture";
import {
  launchChromium,
  openPage,
  screenshot,
  type Browser,
} from "../support/browser";
import { startService, type LocalService } from "../support/service";
import { builtUi } from "./conversation-support";

let model: OpenAiFixture;
let service: LocalService;
let browser: Browser;

beforeAll(async () => {
  model = await startOpenAiFixture();
  service = await startService({
    ui: builtUi(),
    https: false,
    env: {
      MORVEX_UPSTREAM_URL: model.url,
      MORVEX_UPSTREAM_MODEL: "fixture-model",
    },
  });
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await service?.stop();
  await model?.close();
});

describe("an agent turn on the connected model", () => {
  it("shows the plan, the tool cards and steps, and the reply", async () => {
    model.script([
      toolReply(
        [
          {
            id: "p",
            name: "update_plan",
            arguments: { steps: ["Check the goals", "Note the answer"] },
          },
        ],
        300,
      ),
      toolReply(
        [
          { id: "a", name: "desk_read", arguments: {} },
          {
            id: "b",
            name: "file_write",
            arguments: { path: "answer.md", content: "42" },
          },
        ],
        600,
      ),
      textReply(["One goal ", "is open; ", "I noted ", "the answer."], 250),
    ]);
    const token = await service.token();
    const { page } = await openPage(browser, undefined, {
      storage: { "morvex-bot.token": token },
    });
    await page.goto(service.httpOrigin + "/");
    await page.locator(".cb-row", { hasText: "Research" }).first().click();
    await expect
      .poll(() => page.locator(".cb-conversation").getAttribute("data-bot-id"))
      .toBe("research-analyst");
    const input = page.locator(".cb-composer-input");
    await input.fill("What is open on my desk? Note the answer.");
    await input.press("Enter");

    // While it runs: the live message lists the tool cards as they start and end.
    const live = page.locator("[data-message-id='streaming']");
    await live
      .locator(".cb-step-title", { hasText: "Write a file" })
      .waitFor({ timeout: 15000 });
    await screenshot(page, "agent-turn-running");

    await page.waitForFunction(
      () => !document.querySelector(".cb-composer .cb-stop"),
      undefined,
      {
        timeout: 30000,
      },
    );
    const reply = page.locator(".cb-msg, [data-message-id]", {
      hasText: "One goal is open; I noted the answer.",
    });
    await reply.last().waitFor();
    const row = page.locator("[data-message-id]").last();
    await expect
      .poll(() => row.locator(".cb-plan").textContent())
      .toContain("Check the goals");
    await row.locator(".cb-steps-toggle").click();
    const titles = await row.locator(".cb-step-title").allTextContents();
    expect(titles).toEqual(
      expect.arrayContaining(["Plan", "Read goals and tasks", "Write a file"]),
    );
    await screenshot(page, "agent-turn-done");
    expect(model.requests.length).toBe(3);
  });
});
