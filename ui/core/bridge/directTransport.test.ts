import { afterEach, describe, expect, it, vi } from "vitest";
import { CANCELLED_TEXT, TIMEOUT_TEXT, createDirectTransport, type CloudFetchRequest } from "./directTransport";

type Call = { cmd: string; request: CloudFetchRequest };

function host(answer: (req: CloudFetchRequest) => Promise<unknown>) {
  const calls: Call[] = [];
  const invoke = (cmd: string, args: Record<string, unknown>) => {
    const request = args.request as CloudFetchRequest;
    calls.push({ cmd, request });
    return answer(request);
  };
  return { calls, fetch: createDirectTransport(invoke) };
}

const reply = (status: number, body: number[] = [], extra: object = {}) =>
  Promise.resolve({ status, statusText: "S", url: "https://final/", headers: [["content-type", "application/json"]], body, ...extra });

afterEach(() => vi.useRealTimers());

describe("direct transport", () => {
  it("serialises the request: lower-case header pairs, bytes, null body when empty", async () => {
    const { calls, fetch } = host(() => reply(200, [123, 125]));
    await fetch("https://svc/api/v1/x", { method: "POST", body: "{}", headers: { "X-Morvex-Engine": "claude" } });
    await fetch("https://svc/api/v1/y");
    expect(calls[0].cmd).toBe("direct_cloud_fetch");
    expect(calls[0].request).toMatchObject({ method: "POST", url: "https://svc/api/v1/x", data: [123, 125], connectTimeout: 8000 });
    expect(calls[0].request.headers).toContainEqual(["x-morvex-engine", "claude"]);
    expect(calls[1].request.data).toBeNull();
  });

  it("builds the response: status, headers, final URL, null body for 204, empty body for 200 with no bytes", async () => {
    const answers = [reply(200, Array.from(new TextEncoder().encode('{"a":1}'))), reply(204), reply(200, [])];
    const { fetch } = host(() => answers.shift()!);
    const ok = await fetch("https://svc/a");
    expect([ok.status, ok.url, ok.headers.get("content-type")]).toEqual([200, "https://final/", "application/json"]);
    expect(await ok.json()).toEqual({ a: 1 });
    const none = await fetch("https://svc/b");
    expect(none.status).toBe(204);
    expect(none.body).toBeNull();
    const empty = await fetch("https://svc/c");
    expect(await empty.text()).toBe("");
  });

  it("fails at once with an AbortError when already aborted, without calling the host", async () => {
    const { calls, fetch } = host(() => reply(200));
    const c = new AbortController();
    c.abort();
    await expect(fetch("https://svc/a", { signal: c.signal })).rejects.toMatchObject({
      name: "AbortError",
      message: "The operation was aborted.",
    });
    expect(calls).toHaveLength(0);
  });

  it("fails with the cancel text when the caller aborts during the call", async () => {
    const { fetch } = host(() => new Promise(() => undefined));
    const c = new AbortController();
    const pending = fetch("https://svc/a", { signal: c.signal });
    setTimeout(() => c.abort(), 5);
    await expect(pending).rejects.toThrow(CANCELLED_TEXT);
  });

  it("times out after 20 s even though the host answers later", async () => {
    vi.useFakeTimers();
    let late: (v: unknown) => void = () => undefined;
    const { fetch } = host(() => new Promise((r) => (late = r)));
    const pending = fetch("https://svc/a");
    const outcome = pending.catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(21_000);
    late(await reply(200));
    expect(await outcome).toBe(TIMEOUT_TEXT);
  });

  it("an abort after the host answered changes nothing", async () => {
    const { fetch } = host(() => reply(200, [49]));
    const c = new AbortController();
    const res = await fetch("https://svc/a", { signal: c.signal });
    c.abort();
    expect(await res.text()).toBe("1");
  });

  it("passes a host refusal through unchanged", async () => {
    const { fetch } = host(() => Promise.reject("url_not_allowed: only https"));
    await expect(fetch("https://svc/a")).rejects.toBe("url_not_allowed: only https");
  });
});
