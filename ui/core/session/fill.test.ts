import { describe, expect, it } from "vitest";
import { emptySessionData } from "./defaults";
import { chatModelsOf, cloudComputerOf, fillSessionData, modelConnectedOf, modelHealthOf, pickFirstConversation } from "./fill";

describe("session data from the start-up replies", () => {
  it.each([
    ["empty list", { upstreamHealth: [] }, { state: "unknown", total: 0 }],
    ["missing", null, { state: "unknown", total: 0 }],
    ["one cooling", { upstreamHealth: [{ model: "a", coolingForMs: 0 }, { model: "b", coolingForMs: 900 }] }, { state: "degraded", unavailable: ["b"], total: 2 }],
    ["all fine", { upstreamHealth: [{ model: "a" }, { model: "b", coolingForMs: 0 }] }, { state: "healthy", total: 2 }],
  ])("model health: %s", (_, health, expected) => {
    expect(modelHealthOf(health)).toMatchObject(expected);
  });

  it.each([
    ["membership", "membership", undefined, null, true],
    ["shared quota", "guest", true, null, true],
    ["health says configured", "guest", false, { upstreamConfigured: true }, true],
    ["health says demo", "guest", undefined, { upstreamConfigured: false }, false],
    ["health probe failed", "guest", undefined, null, null],
  ] as const)("model connected: %s", (_, source, quota, health, expected) => {
    expect(modelConnectedOf(source, quota, health)).toBe(expected);
  });

  it("keeps only the allowed chat models", () => {
    expect(chatModelsOf({ data: [{ id: "gpt-4" }, { id: "auto" }, { id: "morvex-2.1-pro" }, { id: "morvex-3" }] })).toEqual([
      "auto",
      "morvex-2.1-pro",
    ]);
  });

  it("fills defaults of the cloud computer size", () => {
    expect(cloudComputerOf({ virtual: { vCpu: 4, blurb: "b" } })).toEqual({
      vCpu: 4,
      memoryGiB: 16,
      diskGiB: 0.5,
      gpu: "shared-pool",
      blurb: "b",
      maxConcurrentJobs: 1,
    });
  });

  it("fills the session from the bootstrap record; rooms carry the viewer role", () => {
    const d = fillSessionData(
      emptySessionData(),
      {
        user: { id: "u1", displayName: "Ada", planId: "pro", theme: "light" },
        source: "guest",
        workspace: { name: "W" },
        bots: [{ id: "b1", name: "B" }],
        groups: [{ id: "room-1", name: "R", memberIds: ["b1"] }],
        features: { sharedQuota: true, voiceTts: true },
      },
      { upstreamConfigured: false, agentNode: { online: true } },
      { default: "morvex", data: [{ id: "morvex" }] },
    );
    expect(d).toMatchObject({
      viewerRole: "guest",
      userId: "u1",
      userName: "Ada",
      workspaceName: "W",
      plan: "pro",
      sharedQuota: true,
      cloudVoice: true,
      modelConnected: false,
      cloudAgentOnline: true,
      defaultModel: "morvex",
      chatModels: ["morvex"],
    });
    expect(d.rooms[0]).toMatchObject({ id: "room-1", viewerRole: "guest" });
  });

  it.each([
    ["keeps the selection", "b2", ["b1", "b2", "chief-of-staff"], "b2"],
    ["coordinator otherwise", "gone", ["b1", "chief-of-staff"], "chief-of-staff"],
    ["first bot otherwise", "", ["b1", "b2"], "b1"],
    ["nothing without bots", "b1", [], ""],
  ])("first conversation: %s", (_, selected, ids, expected) => {
    expect(pickFirstConversation(selected, ids.map((id) => ({ id })))).toBe(expected);
  });
});
