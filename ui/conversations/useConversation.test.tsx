// @vitest-environment jsdom
// The conversation's list through the query cache: an answer for a conversation the
// user has left never shows, a poll brings messages sent elsewhere, and polling waits
// while the page is hidden.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ConversationApi } from "./api";
import type { ChatMessage } from "./types";
import { POLL_IDLE_MS, useConversation } from "./useConversation";
import { TestHost } from "./testHost";

(
  globalThis as unknown as { IS_REACT_ACT_ENVIRONMENT: boolean }
).IS_REACT_ACT_ENVIRONMENT = true;

type Pending = { botId: string; resolve(list: ChatMessage[]): void };

function api(pending: Pending[]): ConversationApi {
  return {
    botDetail: (botId: string) =>
      new Promise((resolve) =>
        pending.push({ botId, resolve: (messages) => resolve({ messages }) }),
      ),
  } as unknown as ConversationApi;
}

let seen: string[][] = [];
function Probe({ calls, botId }: { calls: ConversationApi; botId: string }) {
  const conv = useConversation({
    api: calls,
    botId,
    threadId: "main",
    sending: false,
    roomStreaming: false,
  });
  seen.push(conv.messages.map((m) => m.text));
  return <div data-texts={conv.messages.map((m) => m.text).join("|")} />;
}

let root: ReturnType<typeof createRoot> | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  seen = [];
  vi.useRealTimers();
});

function mount(calls: ConversationApi, botId: string) {
  const host = document.createElement("div");
  root ??= createRoot(host);
  act(() =>
    root!.render(
      <TestHost bots={[]}>
        <Probe calls={calls} botId={botId} />
      </TestHost>,
    ),
  );
  return host;
}

const m = (text: string): ChatMessage => ({ id: text, role: "user", text });

describe("conversation list", () => {
  it("drops an answer that arrives after the user moved to another bot", async () => {
    const pending: Pending[] = [];
    const calls = api(pending);
    mount(calls, "a");
    mount(calls, "b");
    const [forA, forB] = pending;
    expect([forA.botId, forB.botId]).toEqual(["a", "b"]);
    await act(async () => {
      forB.resolve([m("from b")]);
      await new Promise((r) => setTimeout(r, 5));
    });
    await act(async () => {
      forA.resolve([m("late from a")]);
      await new Promise((r) => setTimeout(r, 5));
    });
    expect(seen.flat()).not.toContain("late from a");
    expect(seen.at(-1)).toEqual(["from b"]);
  });

  it("polls while visible, not while hidden, and shows messages sent elsewhere", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "setTimeout", "clearTimeout"] });
    const pending: Pending[] = [];
    mount(api(pending), "a");
    await act(async () => {
      pending.shift()!.resolve([m("one")]);
      await vi.advanceTimersByTimeAsync(5);
    });
    let hidden = true;
    const visibility = vi
      .spyOn(document, "visibilityState", "get")
      .mockImplementation(() => (hidden ? "hidden" : "visible"));
    await act(async () => vi.advanceTimersByTimeAsync(POLL_IDLE_MS * 3));
    expect(pending).toHaveLength(0);
    hidden = false;
    await act(async () => vi.advanceTimersByTimeAsync(POLL_IDLE_MS));
    expect(pending).toHaveLength(1);
    await act(async () => {
      pending.shift()!.resolve([m("one"), m("sent in another tab")]);
      await vi.advanceTimersByTimeAsync(5);
    });
    expect(seen.at(-1)).toEqual(["one", "sent in another tab"]);
    visibility.mockRestore();
  });
});
