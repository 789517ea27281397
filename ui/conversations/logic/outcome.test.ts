import { describe, expect, it } from "vitest";
import {
  enrichMessage,
  outcomeChips,
  turnJournal,
  turnOutcome,
  turnSummary,
} from "./outcome";
import type { ToolCall } from "../types";

const call = (name: string, status?: string, detail?: string): ToolCall => ({
  name,
  status,
  detail,
});

describe("outcome rules", () => {
  it.each([
    ["no calls, chat", "chat", [], false, "completed"],
    ["no calls, agent", "agent", [], false, "failed"],
    [
      "only bookkeeping calls, agent",
      "agent",
      [call("finish", "done"), call("think", "ok")],
      false,
      "failed",
    ],
    [
      "all done",
      "agent",
      [call("web", "done"), call("x", "OK")],
      false,
      "completed",
    ],
    [
      "one waiting wins over a failure",
      "agent",
      [call("a", "waiting_approval"), call("b", "error")],
      false,
      "waiting",
    ],
    [
      "failed and succeeded",
      "agent",
      [call("a", "Tool ERROR"), call("b", "success")],
      false,
      "partial",
    ],
    ["failed only", "agent", [call("a", "failure")], false, "failed"],
    [
      "unknown status counts neither way",
      "agent",
      [call("a", "queued")],
      false,
      "completed",
    ],
    [
      "stopped beats everything",
      "agent",
      [call("a", "waiting_x")],
      true,
      "stopped",
    ],
  ])("%s", (_label, mode, calls, stopped, expected) => {
    expect(
      turnOutcome({
        text: "hi",
        mode,
        toolCalls: calls as ToolCall[],
        stopped,
      }),
    ).toBe(expected);
  });

  it("a raw tool-call marker left in the text fails the turn", () => {
    expect(
      turnOutcome({
        text: "x <|tool_call_start|>",
        mode: "chat",
        toolCalls: [call("a", "done")],
      }),
    ).toBe("failed");
  });

  it("journal counts and next action", () => {
    const j = turnJournal({
      text: "Plan:\nSent it.",
      mode: "agent",
      toolCalls: [
        call("a", "done"),
        call("b", "error"),
        call("finish", "done"),
      ],
    });
    expect(j).toEqual({
      outcome: "partial",
      summary: "Sent it.",
      attempted: 2,
      succeeded: 1,
      failed: 1,
      nextAction: "retry",
    });
    expect(
      turnJournal({
        text: "t",
        mode: "agent",
        toolCalls: [call("a", "waiting_approval")],
      }).nextAction,
    ).toBe("answer");
  });
});

describe("summary card rule", () => {
  it.each([
    [
      "agent, clean calls",
      { text: "Booked.", mode: "agent", toolCalls: [call("a", "done")] },
      "Done",
    ],
    [
      "agent, partial",
      {
        text: "Half.",
        mode: "agent",
        toolCalls: [call("a", "done"), call("b", "error")],
      },
      "Partially completed",
    ],
    [
      "agent, waiting",
      {
        text: "Needs ok.",
        mode: "agent",
        toolCalls: [call("gmail_send", "waiting_approval")],
      },
      "Waiting for you",
    ],
    [
      "agent, all failed",
      { text: "Broke.", mode: "agent", toolCalls: [call("a", "error")] },
      undefined,
    ],
    [
      "agent, no calls",
      { text: "Just words.", mode: "agent", toolCalls: [] },
      undefined,
    ],
    [
      "chat, clean calls",
      { text: "Booked.", mode: "chat", toolCalls: [call("a", "done")] },
      undefined,
    ],
    [
      "blank text",
      { text: "   ", mode: "agent", toolCalls: [call("a", "done")] },
      undefined,
    ],
    [
      "raw API error text",
      {
        text: '{"error":"quota"}',
        mode: "agent",
        toolCalls: [call("a", "done")],
      },
      undefined,
    ],
  ])("%s", (_label, input, title) => {
    expect(turnSummary(input)?.title).toBe(title);
  });

  it("an agent reply with no tool calls gets no card and a failed journal", () => {
    const input = {
      text: "I did it all, trust me.",
      mode: "agent",
      toolCalls: [],
    };
    expect(turnSummary(input)).toBeUndefined();
    expect(turnJournal(input).outcome).toBe("failed");
  });

  it("a reply of only a plan heading and a tool-call block keeps its card with an empty body", () => {
    const text = 'Plan:\n<|tool_call_start|>{"name":"web"}<|tool_call_end|>';
    const s = turnSummary({
      text,
      mode: "agent",
      toolCalls: [call("web", "done")],
    });
    // The raw marker in the delivered text makes the outcome "failed"; the card still shows.
    expect(s?.title).toBe("Not completed");
    expect(s?.body).toBe("");
  });
});

describe("outcome chips", () => {
  it("in their fixed order", () => {
    const chips = outcomeChips([
      call("form_values", "done", "SET email"),
      call("cloud_browse", "ok"),
      call("gmail_send", "waiting_approval"),
      call("x", "done", "nightly Routine"),
      call("dispatch_bot", "error"),
      call("send_message_to_room", "done"),
    ]);
    expect(chips.map((c) => c.label)).toEqual([
      "Messaged 2 agents",
      "Updated routine",
      "Queued for approval",
      "Used computer",
      "Saved form field",
    ]);
  });
  it.each([
    [[call("dispatch_bot")], ["Messaged 1 agent"]],
    [[call("slack_post", "error")], ["Queued outbound"]],
    [[call("slack_post", "done")], ["Queued outbound"]],
    [[call("cloud_shell", "error")], []],
    [[call("saved_form_set", "done", "get x")], []],
  ])("%j", (calls, labels) => {
    expect(outcomeChips(calls).map((c) => c.label)).toEqual(labels);
  });
});

describe("enrichment", () => {
  it("server values win and messages without calls are untouched", () => {
    const server = {
      id: "1",
      role: "assistant",
      text: "x",
      mode: "agent",
      toolCalls: [call("a", "done")],
      events: [],
    };
    expect(enrichMessage(server)).toBe(server);
    const plain = { id: "2", role: "assistant", text: "x", mode: "agent" };
    expect(enrichMessage(plain)).toBe(plain);
  });
  it("a stopped journal makes the card read Stopped", () => {
    const m = enrichMessage({
      id: "3",
      role: "assistant",
      text: "partial work",
      mode: "agent",
      toolCalls: [call("a", "done")],
      journal: {
        outcome: "stopped",
        summary: "",
        attempted: 1,
        succeeded: 1,
        failed: 0,
      },
    });
    expect(m.summary?.title).toBe("Stopped");
    expect(m.journal?.outcome).toBe("stopped");
  });
});
