// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { BotApiClient } from "./client";
import "./operations";
import { BotApiError } from "./errors";

interface Seen {
  url: string;
  method: string;
  headers: Headers;
  body: string | null;
  credentials?: RequestCredentials;
}

/** A transport that records each request and answers from a list. */
function recorder(answers: (() => Response)[]) {
  const seen: Seen[] = [];
  const transport = (async (input: RequestInfo | URL, init?: RequestInit) => {
    seen.push({
      url: String(input),
      method: init?.method ?? "GET",
      headers: new Headers(init?.headers),
      body: typeof init?.body === "string" ? init.body : null,
      credentials: init?.credentials,
    });
    const next = answers.shift();
    if (!next) throw new Error("no answer left");
    return next();
  }) as typeof fetch;
  return { seen, transport };
}

const json = (v: unknown, status = 200) =>
  () => new Response(JSON.stringify(v), { status, headers: { "Content-Type": "application/json" } });

const device = { id: "dev_x", name: "Browser", platform: "linux", surface: "desktop" } as const;

beforeEach(() => localStorage.clear());

describe("req", () => {
  it("stamps content type, token, engine and identity; keeps the caller's own identity headers", async () => {
    localStorage.setItem("morvex-bot.engine", "grok-cli");
    const { seen, transport } = recorder([json({ ok: 1 })]);
    const c = new BotApiClient({ baseUrl: "http://svc///", token: "t1", fetchImpl: transport, device });
    await c.req("/v1/x", {
      method: "POST",
      body: "{}",
      headers: { "X-Morvex-Engine": "codex", "X-Morvex-Device": "mine" },
    });
    const [r] = seen;
    expect(r.url).toBe("http://svc/v1/x");
    expect(r.credentials).toBe("include");
    expect(r.headers.get("Content-Type")).toBe("application/json");
    expect(r.headers.get("Authorization")).toBe("Bearer t1");
    expect(r.headers.get("X-Morvex-Engine")).toBe("grok-cli");
    expect(r.headers.get("X-Morvex-Device")).toBe("mine");
    expect(r.headers.get("X-Morvex-Platform")).toBe("linux");
    expect(r.headers.has("X-Morvex-Version")).toBe(false);
  });

  it("adds no content type without a body, keeps a given one, and no Authorization without a token", async () => {
    localStorage.setItem("morvex-bot.engine", "gpt-9");
    const { seen, transport } = recorder([json({}), json({})]);
    const c = new BotApiClient({ baseUrl: "http://svc", fetchImpl: transport, device });
    await c.req("/v1/a");
    await c.req("/v1/b", { method: "PUT", body: "x", headers: { "content-type": "text/plain" } });
    expect(seen[0].headers.has("Content-Type")).toBe(false);
    expect(seen[0].headers.has("Authorization")).toBe(false);
    expect(seen[0].headers.get("X-Morvex-Engine")).toBe("claude");
    expect(seen[1].headers.get("Content-Type")).toBe("text/plain");
  });

  it("yields nothing for 204 without reading a body", async () => {
    const { transport } = recorder([() => new Response(null, { status: 204 })]);
    const c = new BotApiClient({ baseUrl: "http://svc", fetchImpl: transport, device });
    await expect(c.req("/v1/x", { method: "DELETE" })).resolves.toBeUndefined();
  });

  it.each([
    ["JSON reply with a message", json({ message: "Nope", error: "quota", loginUrl: "/in", messageZh: "不", actions: ["upgrade"] }, 402), "Nope"],
    ["plain text reply", () => new Response("x".repeat(300), { status: 500 }), `500 /v1/thing: ${"x".repeat(200)}`],
    ["empty reply", () => new Response("", { status: 404 }), "404 /v1/thing: "],
  ])("builds the error of a failed reply: %s", async (_, answer, message) => {
    const { transport } = recorder([answer]);
    const c = new BotApiClient({ baseUrl: "http://svc", fetchImpl: transport, device });
    const err = await c.req("/v1/thing").catch((e: unknown) => e);
    expect(err).toBeInstanceOf(BotApiError);
    expect((err as BotApiError).message).toBe(message);
    expect((err as BotApiError).path).toBe("/v1/thing");
  });

  it("carries status, code, login address and Chinese message of a failed reply", async () => {
    const { transport } = recorder([json({ message: "m", error: "control_held", holder: { id: "u" }, loginUrl: "/l", messageZh: "中" }, 409)]);
    const c = new BotApiClient({ baseUrl: "http://svc", fetchImpl: transport, device });
    const err = (await c.req("/v1/x").catch((e: unknown) => e)) as BotApiError;
    expect(err).toMatchObject({ status: 409, code: "control_held", holder: { id: "u" }, loginUrl: "/l", messageZh: "中" });
  });

  it("turns a failed send into a network error with the path", async () => {
    const c = new BotApiClient({
      baseUrl: "http://svc",
      fetchImpl: (() => Promise.reject(new TypeError("Failed to fetch"))) as typeof fetch,
      device,
    });
    await expect(c.req("/v1/me")).rejects.toMatchObject({ message: "network", code: "network", path: "/v1/me" });
  });

  it("fails a success reply that is not JSON", async () => {
    const { transport } = recorder([() => new Response("<html>", { status: 200 })]);
    const c = new BotApiClient({ baseUrl: "http://svc", fetchImpl: transport, device });
    await expect(c.req("/v1/x")).rejects.toBeInstanceOf(BotApiError);
  });
});

describe("catalogue operations", () => {
  it.each<[string, (c: BotApiClient) => Promise<unknown>, string, string, string | null]>([
    ["auditLog without options", (c) => c.auditLog(), "GET", "/v1/audit?", null],
    ["auditLog with options", (c) => c.auditLog({ limit: 5, botId: "b 1" }), "GET", "/v1/audit?limit=5&botId=b%201", null],
    ["usageSummary default days", (c) => c.usageSummary(), "GET", "/v1/usage/summary?days=14", null],
    ["approvals default status", (c) => c.approvals(), "GET", "/v1/approvals?status=pending", null],
    ["approvals given status", (c) => c.approvals("approved"), "GET", "/v1/approvals?status=approved", null],
    ["routineRuns default limit", (c) => c.routineRuns("r/1"), "GET", "/v1/routines/r%2F1/runs?limit=20", null],
    ["flags as 1, unset flags left out", (c) => c.notifications({ unread: true }), "GET", "/v1/notifications?unread=1", null],
    ["starred as 0", (c) => c.mailMessages({ starred: false, body: false }), "GET", "/v1/mail/messages?starred=0", null],
    ["bots without a query", (c) => c.bots(), "GET", "/v1/bots", null],
    ["literal {} body", (c) => c.stopAll(), "POST", "/v1/stop-all", "{}"],
    ["no body at all", (c) => c.restoreSkillRevision("s", 3), "POST", "/v1/skills/s/revisions/3/restore", null],
    ["a bare text as {text}", (c) => c.addMemory("remember"), "POST", "/v1/memory", '{"text":"remember"}'],
    ["createThread without a title", (c) => c.createThread("b"), "POST", "/v1/bots/b/threads", "{}"],
    ["fixed cancel body", (c) => c.cancelSecretRequest("s1"), "POST", "/v1/secret-requests/s1", '{"cancel":true}'],
    ["default next", (c) => c.startOAuth2("google"), "POST", "/v1/oauth2/google/start", '{"next":"/bot/"}'],
    ["default read flag", (c) => c.markMailRead("m"), "POST", "/v1/mail/messages/m/read", '{"read":true}'],
    ["DELETE with a JSON body", (c) => c.deleteTask("t", { botId: "b", threadId: "main" }), "DELETE", "/v1/tasks/t", '{"botId":"b","threadId":"main"}'],
    ["setTheme", (c) => c.setTheme("dark"), "PATCH", "/v1/me", '{"theme":"dark"}'],
    ["resolveApproval leaves out absent options", (c) => c.resolveApproval("a", { decision: "approved", scope: undefined }), "POST", "/v1/approvals/a/resolve", '{"decision":"approved"}'],
  ])("%s", async (_, call, method, path, body) => {
    const { seen, transport } = recorder([json({})]);
    const c = new BotApiClient({ baseUrl: "http://svc", fetchImpl: transport, device });
    await call(c);
    expect(seen[0].method).toBe(method);
    expect(seen[0].url).toBe("http://svc" + path);
    expect(seen[0].body).toBe(body);
  });

  it("claimControl returns a refusal; heartbeatControl returns any failure", async () => {
    const { transport } = recorder([json({ error: "control_held", holder: "someone" }, 409), () => new Response("", { status: 500 })]);
    const c = new BotApiClient({ baseUrl: "http://svc", fetchImpl: transport, device });
    await expect(c.claimControl("b")).resolves.toEqual({ error: "control_held", holder: "someone" });
    await expect(c.heartbeatControl("b")).resolves.toEqual({ ok: false, control: null });
  });
});

describe("token and session calls", () => {
  it("stores and clears the token; an empty token fails before any request", async () => {
    const { seen, transport } = recorder([json({ token: "server-token" }), json({})]);
    const c = new BotApiClient({ baseUrl: "http://svc", fetchImpl: transport, device });
    await expect(c.applySessionToken("   ")).rejects.toThrow("empty_token");
    expect(seen).toHaveLength(0);
    await c.applySessionToken("  pasted  ");
    expect(seen[0].body).toBe('{"token":"pasted"}');
    expect(localStorage.getItem("morvex-bot.token")).toBe("server-token");
    expect(new BotApiClient({ baseUrl: "x", device }).token).toBe("server-token");
    await c.logout();
    expect(localStorage.getItem("morvex-bot.token")).toBeNull();
    expect(c.token).toBeNull();
  });

  it("logout clears the token even when the call fails", async () => {
    const { transport } = recorder([() => new Response("", { status: 500 })]);
    const c = new BotApiClient({ baseUrl: "http://svc", token: "t", fetchImpl: transport, device });
    await expect(c.logout()).rejects.toBeInstanceOf(BotApiError);
    expect(c.token).toBeNull();
  });

  it("builds the native start address", () => {
    const c = new BotApiClient({ baseUrl: "https://h/api/morvex-bot/", device });
    expect(c.nativeAuthStartUrl()).toBe("https://h/api/morvex-bot/v1/auth/native-start?scheme=morvex-bot&platform=desktop");
    expect(c.nativeAuthStartUrl("mac os")).toMatch(/platform=mac%20os$/);
  });

  it.each([
    ["signed in", [json({ user: { id: "u" }, source: "membership" })], true, { session: "membership" }, ["/v1/me"]],
    ["a guest record", [json({ user: { id: "g" }, source: "guest" })], true, { session: "guest" }, ["/v1/me"]],
    ["401 then membership", [json({}, 401), json({})], true, { session: "membership" }, ["/v1/me", "/v1/auth/morvex"]],
    ["401, no membership, guest", [json({}, 401), json({}, 401), json({ token: "g1" })], true, { session: "guest" }, ["/v1/me", "/v1/auth/morvex", "/v1/auth/guest"]],
    ["guests not allowed", [json({ loginUrl: "/in" }, 401)], false, { session: "guest", loginUrl: "/in" }, ["/v1/me"]],
  ] as const)("probe: %s", async (_, answers, allowGuest, result, paths) => {
    const { seen, transport } = recorder([...answers]);
    const c = new BotApiClient({ baseUrl: "http://svc", fetchImpl: transport, device });
    await expect(c.ensureSession({ allowGuest })).resolves.toMatchObject(result);
    expect(seen.map((s) => s.url.replace("http://svc", ""))).toEqual(paths);
  });
});

function sse(text: string, status = 200) {
  return () => new Response(text, { status, headers: { "Content-Type": "text/event-stream" } });
}

describe("chat", () => {
  it("sends only its own headers and body, and gathers the turn", async () => {
    const { seen, transport } = recorder([
      sse(
        [
          'data: {"type":"start","id":"m0"}',
          'data: {"type":"delta","delta":"Hel"}',
          'data: {"type":"delta","delta":""}',
          'data: {"type":"reset"}',
          'data: {"type":"delta","delta":"Hi"}',
          'data: {"type":"status","label":"thinking"}',
          'data: {"type":"mystery"}',
          'data: {"type":"done","message":{"text":"Hi there","id":"m1"},"fallbackFrom":["a",1],"model":"morvex"}',
        ].join("\n"),
      ),
    ]);
    const c = new BotApiClient({ baseUrl: "http://svc", token: "t", fetchImpl: transport, device });
    const deltas: string[] = [];
    let resets = 0;
    const result = await c.chat("b1", "hello", { threadId: "main", onDelta: (d) => deltas.push(d), onReset: () => resets++ });
    expect(result).toEqual({ assistantText: "Hi there", id: "m1", fallbackFrom: ["a"], model: "morvex" });
    expect(deltas).toEqual(["Hel", "Hi"]);
    expect(resets).toBe(1);
    expect(JSON.parse(seen[0].body ?? "")).toEqual({ text: "hello", stream: true, threadId: "main" });
    expect([...seen[0].headers.keys()].sort()).toEqual(["authorization", "content-type", "x-morvex-engine"]);
  });

  it("without fallbackFrom the result has no such field; stopped is kept", async () => {
    const { transport } = recorder([sse('data: {"type":"delta","delta":"x"}\ndata: {"type":"done","stopped":true,"fallbackFrom":[]}')]);
    const c = new BotApiClient({ baseUrl: "http://svc", fetchImpl: transport, device });
    const r = await c.chat("b", "t");
    expect(r).toEqual({ assistantText: "x", id: undefined, stopped: true });
    expect("fallbackFrom" in r).toBe(false);
  });

  it.each([
    ["an error event", sse('data: {"type":"error","message":"Over quota","status":402,"code":"quota"}'), { message: "Over quota", status: 402, code: "quota" }],
    ["an error event without text", sse('data: {"type":"error"}'), { message: "stream error" }],
    ["a failed status with JSON", json({ message: "Sign in", loginUrl: "/in" }, 401), { message: "Sign in", status: 401, loginUrl: "/in" }],
    ["a failed status with text", () => new Response("bad gateway", { status: 502 }), { message: "stream 502: bad gateway", status: 502 }],
  ])("fails on %s", async (_, answer, fields) => {
    const { transport } = recorder([answer]);
    const c = new BotApiClient({ baseUrl: "http://svc", fetchImpl: transport, device });
    await expect(c.chat("b", "t")).rejects.toMatchObject(fields);
  });

  it("room turns hand every event but error to the caller", async () => {
    const { seen, transport } = recorder([sse('data: {"type":"speaker","botId":"a"}\ndata: {"type":"delta","delta":"x"}\ndata: {"type":"speaker_done"}\n')]);
    const c = new BotApiClient({ baseUrl: "http://svc", fetchImpl: transport, device });
    const types: unknown[] = [];
    await c.groupChatStream("room-1/x", "hi", { locale: "en", onEvent: (e) => types.push(e.type) });
    expect(types).toEqual(["speaker", "delta", "speaker_done"]);
    expect(seen[0].url).toBe("http://svc/v1/groups/room-1%2Fx/chat");
    expect(JSON.parse(seen[0].body ?? "")).toEqual({ text: "hi", locale: "en", stream: true });
  });
});
