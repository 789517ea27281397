// The runner's own rules that need no page: retrying a failed turn, and a broken stream.
import { describe, expect, it } from "vitest";
import type { ConversationApi } from "./api";
import type { ChatMessage } from "./types";
import { TurnRunner, type TurnContext } from "./turnRunner";

function context(list: ChatMessage[], failFirst: { left: number }): TurnContext {
  const api = {
    chat: async () => {
      if (failFirst.left-- > 0) throw Object.assign(new Error("boom"), { status: 500 });
      return { assistantText: "ok" };
    },
  } as unknown as ConversationApi;
  return {
    api,
    botId: "b1",
    threadId: "main",
    locale: "en-US",
    lang: "en",
    workMode: "chat",
    appendLocal: (m) => list.push(m),
    removeLocal: (text) => {
      for (let i = list.length - 1; i >= 0; i--)
        if (list[i].id.startsWith("local-") && list[i].text === text)
          list.splice(i, 1);
    },
    reload: async () => undefined,
    reportFailure: () => undefined,
  };
}

const settle = async (runner: TurnRunner) => {
  for (let i = 0; i < 50 && runner.getState().sending; i++)
    await new Promise((r) => setTimeout(r, 1));
};

describe("retry", () => {
  it.each([
    ["text", "hello", []],
    ["attachments only", "", [{ id: "a1", name: "report.pdf", kind: "pdf" }]],
    ["text and attachments", "see file", [{ id: "a2", name: "x.png" }]],
  ])("of a failed %s turn leaves one optimistic message", async (_n, text, attachments) => {
    const list: ChatMessage[] = [];
    const runner = new TurnRunner();
    const ctx = context(list, { left: 1 });
    runner.run(ctx, { text, attachments, options: {} });
    await settle(runner);
    expect(list.filter((m) => m.role === "user")).toHaveLength(1);
    runner.retry(false);
    await settle(runner);
    const users = list.filter((m) => m.role === "user");
    expect(users).toHaveLength(1);
    expect(users[0].text).toBe(text || "📎 report.pdf");
  });
});

describe("a turn whose stream breaks", () => {
  // The stream of the service's events ends in `failure`; `started` says whether the
  // service had named the reply it writes before that.
  async function turn(started: boolean, failure: unknown) {
    const failures: unknown[] = [];
    let reloads = 0;
    const ctx: TurnContext = {
      ...context([], { left: 0 }),
      api: {
        chat: async (_b: string, _t: string, o: { onStart?: (id: string) => void }) => {
          if (started) o.onStart?.("m-reply");
          throw failure;
        },
      } as unknown as ConversationApi,
      reload: async () => void reloads++,
      reportFailure: (e) => failures.push(e),
    };
    const runner = new TurnRunner();
    runner.run(ctx, { text: "hello", attachments: [], options: {} });
    await settle(runner);
    return { failures, reloads, state: runner.getState() };
  }

  it.each([
    ["lost after the reply began: the stored reply is read, no failure", true, { code: "network" }, 0],
    ["lost before the service took the turn: a failure to retry", false, { code: "network" }, 1],
    ["an error the service sent mid-reply: a failure", true, { code: "upstream_timeout", status: 504 }, 1],
  ])("%s", async (_n, started, failure, failed) => {
    const { failures, reloads, state } = await turn(started, failure);
    expect(failures).toHaveLength(failed);
    if (failed === 0) expect(reloads).toBeGreaterThan(0);
    expect(state.sending).toBe(false);
    expect(state.liveText).toBe("");
  });
});
