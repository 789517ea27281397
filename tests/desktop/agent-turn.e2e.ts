// An agent turn on a connected (scripted) model in the real window: the plan, the
// tool cards while they run, the kept steps and the reply, with the turn's events
// coming through the host's streaming lane.
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  startOpenAiFixture,
  textReply,
  toolReply,
  type OpenAiFixture,
} from "../fixtures/openaiFixture";
import { requireDesktop, startDesktop, type DesktopApp } from "../support/desktop";
import { configuredOrigin, startService, type LocalService } from "../support/service";

describe("an agent turn in the desktop window", () => {
  requireDesktop({ service: true });
  let model: OpenAiFixture;
  let service: LocalService;
  let app: DesktopApp;

  beforeAll(async () => {
    model = await startOpenAiFixture();
    // The desktop build talks to one fixed origin, so the service answers on its port.
    service = await startService({
      httpsPort: Number(configuredOrigin().port || 443),
      env: { MORVEX_UPSTREAM_URL: model.url, MORVEX_UPSTREAM_MODEL: "fixture-model" },
    });
    const token = await service.token();
    app = await startDesktop({ args: [`morvex-bot://auth?token=${encodeURIComponent(token)}`] });
    await app.waitFor(`return !!document.querySelector(".cb-composer-input")`, 30_000);
  }, 90_000);

  afterAll(async () => {
    await app?.close();
    await service?.stop();
    await model?.close();
  });

  it("shows the plan, the tool cards and steps, and the reply", async () => {
    model.script([
      toolReply(
        [{ id: "p", name: "update_plan", arguments: { steps: ["Check the goals", "Note the answer"] } }],
        300,
      ),
      toolReply(
        [
          { id: "a", name: "desk_read", arguments: {} },
          { id: "b", name: "file_write", arguments: { path: "answer.md", content: "42" } },
        ],
        600,
      ),
      // Slow enough text that the running turn can be seen with its tool cards.
      textReply(["One goal ", "is open; ", "I noted ", "the answer."], 1500),
    ]);
    // Which URLs the page's own fetch is asked for (the lane's among them).
    await app.executeScript(`
      window.__fetched = [];
      const own = window.fetch.bind(window);
      window.fetch = (input, init) => { window.__fetched.push(String(input)); return own(input, init); };
      return true;`);
    await app.click(".cb-composer-input");
    await app.keys(".cb-composer-input", "What is open on my desk? Note the answer.\uE007");

    // While it runs: the live message lists the tool cards as they start and end.
    await app.waitFor(
      `const live = document.querySelector("[data-message-id='streaming']");
       // Seen while the turn still runs (Stop on show).
       return !!live && !!document.querySelector(".cb-composer .cb-stop") &&
         [...live.querySelectorAll(".cb-step-title")].some((t) => t.textContent.includes("Write a file"))`,
      20_000,
    );
    await app.screenshot(path.join(tmpdir(), "morvex-desktop-agent-turn-running.png"));

    await app.waitFor(
      `return !document.querySelector(".cb-composer .cb-stop") &&
         document.querySelector(".cb-timeline")?.textContent.includes("One goal is open; I noted the answer.")`,
      30_000,
    );
    // The kept message: the plan, and the steps behind their toggle.
    await app.waitFor(
      `const rows = document.querySelectorAll("[data-message-id]");
       return rows[rows.length - 1]?.querySelector(".cb-plan")?.textContent.includes("Check the goals")`,
      10_000,
    );
    await app.executeScript(
      `const rows = document.querySelectorAll("[data-message-id]");
       rows[rows.length - 1].querySelector(".cb-steps-toggle").click(); return true;`,
    );
    const titles = (await app.waitFor(
      `const rows = document.querySelectorAll("[data-message-id]");
       const t = [...rows[rows.length - 1].querySelectorAll(".cb-step-title")].map((e) => e.textContent);
       return t.length > 0 && t`,
      5_000,
    )) as string[];
    expect(titles).toEqual(expect.arrayContaining(["Plan", "Read goals and tasks", "Write a file"]));
    const reply = await app.executeScript<string>(
      `const rows = document.querySelectorAll("[data-message-id]");
       return rows[rows.length - 1].textContent`,
    );
    expect(reply).toContain("One goal is open; I noted the answer.");
    expect(await app.executeScript<string>(`return document.body.textContent`)).not.toContain("demo mode");
    // The events came through the lane, and the model was asked three times.
    const fetched = await app.executeScript<string[]>(`return window.__fetched.filter((n) => n.endsWith("/chat"))`);
    expect(fetched.length).toBe(1);
    expect(fetched[0].startsWith(`morvex-bot-lane://${configuredOrigin().host}/`)).toBe(true);
    expect(model.requests.length).toBe(3);
    await app.screenshot(path.join(tmpdir(), "morvex-desktop-agent-turn-done.png"));
  }, 90_000);
});
