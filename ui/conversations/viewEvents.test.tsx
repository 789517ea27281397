// @vitest-environment jsdom
// The app's events reach the open conversation: Mod+N's "newThread" starts a side chat,
// "reloadConversation" (after "Stop all") reads the list again, "stopReply" stops.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import type { ConversationApi } from "./api";
import { ConversationView } from "./ConversationView";
import { TestHost } from "./testHost";
import { EventBus } from "../core/events";
import { turnRunner } from "./turnRunner";

(
  globalThis as unknown as { IS_REACT_ACT_ENVIRONMENT: boolean }
).IS_REACT_ACT_ENVIRONMENT = true;
Element.prototype.scrollTo = function () {} as never;

const calls: string[] = [];
const api = {
  botDetail: async () => (calls.push("botDetail"), { messages: [] }),
  threadMessages: async () => ({ messages: [] }),
  groupDetail: async () => ({ messages: [] }),
  listThreads: async () => ({ threads: [] }),
  createThread: async () => (
    calls.push("createThread"),
    { thread: { id: "t-new", title: "" } }
  ),
  updateThread: async () => ({}),
  deleteThread: async () => ({}),
  updateBot: async () => ({}),
  shareMessage: async () => ({}),
  approvals: async () => ({ approvals: [] }),
  chat: (_b: string, _t: string, o: { signal?: AbortSignal }) =>
    new Promise((_r, reject) =>
      o.signal?.addEventListener("abort", () =>
        reject(Object.assign(new Error("aborted"), { name: "AbortError" })),
      ),
    ),
  uploadAttachment: async () => ({}),
  stopBot: async () => (calls.push("stopBot"), {}),
  createSkill: async () => ({}),
} as unknown as ConversationApi;

let root: ReturnType<typeof createRoot> | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
});

const settle = () => act(async () => new Promise((r) => setTimeout(r, 20)));

describe("events to the conversation", () => {
  it("newThread, reloadConversation and stopReply each act on the open bot", async () => {
    const bus = new EventBus();
    const host = document.createElement("div");
    document.body.appendChild(host);
    root = createRoot(host);
    await act(async () =>
      root!.render(
        <TestHost bots={[{ id: "b1", name: "Bee" }]} bus={bus}>
          <ConversationView api={api} botId="b1" />
        </TestHost>,
      ),
    );
    await settle();
    for (const name of ["newThread", "reloadConversation", "stopReply", "retryTurn"] as const)
      expect(bus.listenerCount(name)).toBeGreaterThan(0);

    calls.length = 0;
    await act(async () => bus.emit("newThread", { botId: "other" }));
    await act(async () => bus.emit("newThread", { botId: "b1" }));
    await settle();
    expect(calls.filter((c) => c === "createThread")).toHaveLength(1);
    expect(
      host.querySelector(".cb-conversation")?.getAttribute("data-thread-id"),
    ).toBe("t-new");

    calls.length = 0;
    await act(async () => bus.emit("reloadConversation", { botId: "b1" }));
    await settle();
    expect(calls).toContain("botDetail");

    const input = host.querySelector("textarea")!;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!
        .set!.call(input, "go");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => {
      input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    });
    await settle();
    expect(turnRunner.getState().sending).toBe(true);
    calls.length = 0;
    await act(async () => bus.emit("stopReply", {}));
    await settle();
    expect(turnRunner.getState().sending).toBe(false);
    expect(calls).toContain("stopBot");
  });
});
