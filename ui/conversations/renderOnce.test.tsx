// @vitest-environment jsdom
// While a reply streams, the finished rows must not render again: only the live row does.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { memo } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ConversationApi, ChatTurnOptions } from "./api";
import type { ChatMessage } from "./types";

const renders = new Map<string, number>();
vi.mock("./MessageRow", async (importOriginal) => {
  const real = await importOriginal<typeof import("./MessageRow")>();
  // Same memo rule as the real row, counting the renders that get through it.
  const Counting = memo(function Counting(
    props: Parameters<typeof real.MessageRow>[0],
  ) {
    renders.set(props.message.id, (renders.get(props.message.id) ?? 0) + 1);
    return <real.MessageRow {...props} />;
  });
  return { ...real, MessageRow: Counting };
});

const { ConversationView } = await import("./ConversationView");
const { TestHost } = await import("./testHost");

(
  globalThis as unknown as { IS_REACT_ACT_ENVIRONMENT: boolean }
).IS_REACT_ACT_ENVIRONMENT = true;
// jsdom lays nothing out: give the timeline a size and a scrollTo so rows are drawn.
Element.prototype.scrollTo = function () {} as never;
Object.defineProperty(HTMLElement.prototype, "clientHeight", {
  configurable: true,
  get: () => 800,
});
Object.defineProperty(HTMLElement.prototype, "offsetHeight", {
  configurable: true,
  get: () => 800,
});
Object.defineProperty(HTMLElement.prototype, "offsetWidth", {
  configurable: true,
  get: () => 800,
});

function api(
  messages: ChatMessage[],
  pieces: string[],
  gate: { release?: () => void },
): ConversationApi {
  return {
    botDetail: async () => ({ messages: messages.slice() }),
    threadMessages: async () => ({ messages: [] }),
    groupDetail: async () => ({ messages: [] }),
    listThreads: async () => ({ threads: [] }),
    createThread: async () => ({}),
    updateThread: async () => ({}),
    deleteThread: async () => ({}),
    updateBot: async () => ({}),
    shareMessage: async () => ({}),
    approvals: async () => ({ approvals: [] }),
    async chat(_b: string, _t: string, o: ChatTurnOptions) {
      for (const p of pieces) {
        await new Promise<void>((r) => (gate.release = r));
        o.onDelta?.(p);
      }
      return { assistantText: pieces.join("") };
    },
    uploadAttachment: async () => ({}),
    stopBot: async () => ({}),
    createSkill: async () => ({}),
  };
}

let root: ReturnType<typeof createRoot> | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
});

describe("rendering during a turn", () => {
  it("each delta re-renders the live row only", async () => {
    const messages: ChatMessage[] = Array.from({ length: 6 }, (_, i) => ({
      id: `m${i}`,
      role: i % 2 ? "assistant" : "user",
      text: `message ${i}`,
    }));
    const gate: { release?: () => void } = {};
    const host = document.createElement("div");
    document.body.appendChild(host);
    root = createRoot(host);
    const calls = api(messages, ["one ", "two ", "three ", "four"], gate);
    await act(async () =>
      root!.render(
        <TestHost bots={[{ id: "b1", name: "Bee" }]}>
          <ConversationView api={calls} botId="b1" />
        </TestHost>,
      ),
    );
    await act(async () => new Promise((r) => setTimeout(r, 20)));
    const input = host.querySelector("textarea")!;
    await act(async () => {
      const set = Object.getOwnPropertyDescriptor(
        HTMLTextAreaElement.prototype,
        "value",
      )!.set!;
      set.call(input, "go");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => {
      input.dispatchEvent(
        new KeyboardEvent("keydown", { key: "Enter", bubbles: true }),
      );
      await new Promise((r) => setTimeout(r, 20));
    });
    const before = new Map(renders);
    // Every finished row was drawn before the reply streamed; the check below covers each.
    expect(
      [...before.keys()].filter((id) => id.startsWith("m")).sort(),
    ).toEqual(messages.map((m) => m.id));
    for (let i = 0; i < 3; i++) {
      await act(async () => {
        gate.release?.();
        await new Promise((r) => setTimeout(r, 40));
      });
    }
    expect(renders.get("streaming") ?? 0).toBeGreaterThanOrEqual(2);
    for (const [id, n] of before) {
      if (id.startsWith("m"))
        expect({ id, renders: renders.get(id) }).toEqual({ id, renders: n });
    }
  });
});
