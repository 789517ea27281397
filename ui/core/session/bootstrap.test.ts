// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { BotApiClient } from "../api/client";
import { runBootstrap, type BootstrapSinks } from "./bootstrap";
import { emptySessionData } from "./defaults";
import type { SessionData } from "./types";

type Route = (path: string, method: string) => { status: number; body?: unknown } | undefined;

/** A transport answering from a route function, recording "METHOD /path". */
function serviceAt(route: Route) {
  const calls: string[] = [];
  const transport = (async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(String(input));
    const method = init?.method ?? "GET";
    calls.push(`${method} ${url.pathname}`);
    const answer = route(url.pathname, method) ?? { status: 404, body: { message: "no route" } };
    return new Response(answer.body === undefined ? null : JSON.stringify(answer.body), { status: answer.status });
  }) as typeof fetch;
  return { calls, client: new BotApiClient({ baseUrl: "http://svc", fetchImpl: transport, device: { id: "d" } }) };
}

function sinks(start: Partial<SessionData> = {}) {
  let data: SessionData = { ...emptySessionData(), ...start };
  const seen = { loading: [] as boolean[], pageError: null as string | null, signIn: null as string | null | undefined, locale: "en" };
  const s: BootstrapSinks = {
    isCurrent: () => true,
    setLoading: (b) => seen.loading.push(b),
    clearErrors: () => undefined,
    data: () => data,
    setData: (u) => (data = u(data)),
    applyServerTheme: () => undefined,
    switchLocale: (l) => (seen.locale = l),
    currentLocale: () => seen.locale,
    showSignIn: (url) => (seen.signIn = url ?? null),
    setPageError: (t) => (seen.pageError = t),
    timeoutText: () => "Cloud timed out — retry",
  };
  return { s, seen, data: () => data };
}

const settle = () => new Promise((r) => setTimeout(r, 20));

describe("bootstrap sequence", () => {
  it("fills the session, keeps the selection, and asks for the cloud computer only when the record had none", async () => {
    const { calls, client } = serviceAt((p) => {
      if (p === "/v1/me") return { status: 200, body: { user: { id: "u" }, source: "membership" } };
      if (p === "/v1/bootstrap") return { status: 200, body: { user: { id: "u", locale: "ko-KR", localeSaved: true }, source: "membership", bots: [{ id: "a" }, { id: "chief-of-staff" }, { id: "b" }] } };
      if (p === "/v1/agent/status") return { status: 200, body: { online: false } };
      if (p === "/v1/cloud-computer") return { status: 200, body: { virtual: { vCpu: 2 } } };
      if (p === "/health") return { status: 500 };
      return { status: 200, body: {} };
    });
    const { s, seen, data } = sinks({ selectedId: "b" });
    await runBootstrap(client, true, s);
    await settle();
    expect(data().selectedId).toBe("b");
    expect(data().modelConnected).toBe(true);
    expect(data().cloudAgentOnline).toBe(false);
    expect(data().cloudComputer.vCpu).toBe(2);
    expect(seen.locale).toBe("ko-KR");
    expect(seen.loading).toEqual([true, false, false]);
    expect(calls).toContain("GET /v1/bots/b");
    expect(calls.filter((c) => c.startsWith("POST /v1/auth"))).toEqual([]);
  });

  it.each([
    ["a 401 with guests not allowed shows sign-in", 401, { loginUrl: "/in" }, { signIn: "/in", pageError: null }],
    ["a failure shows its text", 503, { message: "Down for maintenance" }, { signIn: null, pageError: "Down for maintenance" }],
  ])("%s", async (_, status, body, expected) => {
    const { calls, client } = serviceAt((p) => (p === "/v1/bootstrap" || p === "/v1/me" ? { status, body } : { status: 200, body: {} }));
    const { s, seen } = sinks();
    await runBootstrap(client, true, s);
    expect({ signIn: seen.signIn, pageError: seen.pageError }).toEqual(expected);
    expect(calls).not.toContain("GET /v1/cloud-computer");
  });
});
