import { describe, expect, it } from "vitest";
import { relayTick, type RelayDeps } from "./localRelay";

function deps(over: Partial<RelayDeps> & { box?: (body: Record<string, unknown>) => unknown } = {}) {
  const posted: Record<string, unknown>[] = [];
  const completed: [string, { ok: boolean; result?: unknown; error?: string }][] = [];
  let claims = 0;
  const d: RelayDeps = {
    healthy: async () => true,
    claim: async () => {
      claims++;
      return { ops: [{ id: "o1", type: "click", payload: { x: 1, type: "spoofed" } }, { id: "o2", type: "type", payload: "bad" }, { id: "o3", type: "shot" }] };
    },
    complete: async (id, body) => void completed.push([id, body]),
    fetchImpl: (async (_url: string, init: RequestInit) => {
      const body = JSON.parse(String(init.body)) as Record<string, unknown>;
      posted.push(body);
      const answer = over.box ? over.box(body) : { ok: true };
      if (answer instanceof Error) throw answer;
      return new Response(JSON.stringify(answer));
    }) as typeof fetch,
    live: () => true,
    ...over,
  };
  return { d, posted, completed, claims: () => claims };
}

describe("local box relay", () => {
  it("posts each claimed operation in order with its payload and reports the box's answer", async () => {
    const r = deps({ box: (b) => (b.type === "type" ? { ok: false, error: "no focus" } : b.type === "shot" ? new Error("connection refused") : { ok: true, x: 1 }) });
    expect(await relayTick(r.d)).toBe(3);
    expect(r.posted).toEqual([{ x: 1, type: "click" }, { type: "type" }, { type: "shot" }]);
    expect(r.completed).toEqual([
      ["o1", { ok: true, result: { ok: true, x: 1 } }],
      ["o2", { ok: false, result: { ok: false, error: "no focus" }, error: "no focus" }],
      ["o3", { ok: false, error: "connection refused" }],
    ]);
  });

  it.each([
    ["a box that is down is not asked for work", { healthy: async () => false }, 0],
    ["a failed claim does nothing", { claim: async () => Promise.reject(new Error("401")) }, 0],
    ["a relay that stopped leaves the rest", { live: () => false }, 0],
  ])("%s", async (_n, over, handled) => {
    const r = deps(over as Partial<RelayDeps>);
    expect(await relayTick(r.d)).toBe(handled);
    expect(r.posted).toEqual([]);
  });
});
