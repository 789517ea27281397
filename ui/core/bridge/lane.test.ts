// Which calls the desktop program sends through the streaming lane, and how a
// lane URL is made.
import { afterEach, describe, expect, it, vi } from "vitest";
import { belongsOnLane, laneUrl, onApiOrigin, ownOrLaneFetch, routedTransport } from "./lane";

const API = "https://localhost:3443/api/morvex-bot";

describe("lane URLs", () => {
  it.each([
    ["https://localhost:3443/api/morvex-bot/v1/x?q=1#f", "morvex-bot-lane://localhost:3443/api/morvex-bot/v1/x?q=1#f"],
    ["HTTPS://Morvex.ai/v1/x", "morvex-bot-lane://Morvex.ai/v1/x"],
    ["http://localhost:3040/v1/x", null],
    ["https:///nohost", null],
    ["morvex-bot-lane://localhost/v1/x", null],
    ["data:text/plain,hi", null],
  ])("%s → %s", (url, lane) => {
    expect(laneUrl(url)).toBe(lane);
  });
});

describe("calls that belong on the lane", () => {
  it.each([
    ["POST", `${API}/v1/bots/chief-of-staff/chat`, true],
    ["POST", `${API}/v1/groups/room-1/chat`, true],
    ["GET", `${API}/v1/bots/chief-of-staff/chat`, false], // history, not a turn stream
    ["POST", `${API}/v1/bots/a/attachments`, true],
    ["POST", `${API}/v1/groups/r/attachments`, true],
    ["GET", `${API}/v1/media/m-1`, true],
    ["POST", `${API}/v1/audio/speech`, true],
    ["POST", `${API}/v1/audio/transcriptions`, true],
    ["GET", `${API}/v1/bootstrap`, false],
    ["POST", `${API}/v1/bots/a/chat/stop`, false],
    ["GET", `${API}/v1/bots/a/messages`, false],
    ["GET", "not a url", false],
  ])("%s %s → %s", (method, url, lane) => {
    expect(belongsOnLane(url, method)).toBe(lane);
  });

  it("matches the API origin only", () => {
    expect(onApiOrigin(`${API}/v1/media/x`, API)).toBe(true);
    expect(onApiOrigin("https://cdn.example/v1/media/x", API)).toBe(false);
    expect(onApiOrigin(`${API}/v1/media/x`, "")).toBe(false);
  });
});

describe("the desktop API transport", () => {
  afterEach(() => vi.unstubAllGlobals());

  function setup(present: boolean) {
    const direct: string[] = [];
    const own: string[] = [];
    vi.stubGlobal("fetch", async (input: RequestInfo | URL) => {
      own.push(String(input));
      return new Response("lane");
    });
    const transport = routedTransport(
      (async (input: RequestInfo | URL) => {
        direct.push(String(input));
        return new Response("direct");
      }) as typeof fetch,
      () => present,
    );
    return { transport, direct, own };
  }

  it("sends turn streams through the lane and the rest direct", async () => {
    const { transport, direct, own } = setup(true);
    await transport(`${API}/v1/bots/a/chat`, { method: "POST", body: "{}" });
    await transport(`${API}/v1/bootstrap`);
    expect(own).toEqual(["morvex-bot-lane://localhost:3443/api/morvex-bot/v1/bots/a/chat"]);
    expect(direct).toEqual([`${API}/v1/bootstrap`]);
  });

  it("uses the direct transport for everything when the host offers no lane", async () => {
    const { transport, direct, own } = setup(false);
    await transport(`${API}/v1/bots/a/chat`, { method: "POST", body: "{}" });
    expect(own).toEqual([]);
    expect(direct).toEqual([`${API}/v1/bots/a/chat`]);
  });

  it("hands forms to the lane as bytes with their boundary", async () => {
    const seen: { url: string; body: unknown; type: string | null }[] = [];
    vi.stubGlobal("fetch", async (input: RequestInfo | URL, init?: RequestInit) => {
      seen.push({ url: String(input), body: init?.body, type: new Headers(init?.headers).get("content-type") });
      return new Response("ok");
    });
    const form = new FormData();
    form.append("file", new Blob(["hello"]), "a.txt");
    const transport = routedTransport((() => Promise.reject(new Error("not direct"))) as typeof fetch, () => true);
    await transport(`${API}/v1/bots/a/attachments`, { method: "POST", body: form, headers: { authorization: "Bearer t" } });
    expect(seen).toHaveLength(1);
    expect(seen[0].body).toBeInstanceOf(Uint8Array);
    const text = new TextDecoder().decode(seen[0].body as Uint8Array);
    const boundary = /boundary=(.+)$/.exec(seen[0].type ?? "")?.[1];
    expect(boundary).toBeTruthy();
    expect(text).toContain(`--${boundary}`);
    expect(text).toContain('filename="a.txt"');
    expect(text).toContain("hello");
    // The same bytes a browser would send for that form.
    const browser = new TextDecoder().decode(
      await new Request("https://x/", { method: "POST", body: form }).arrayBuffer(),
    );
    const theirs = /^--(\S+)/.exec(browser)![1];
    expect(text.replaceAll(boundary!, "B")).toBe(browser.replaceAll(theirs, "B"));
  });

  it("keeps uploads and media on the page's own fetch without a lane", async () => {
    const { own } = setup(false);
    await ownOrLaneFetch(`${API}/v1/media/m`);
    expect(own).toEqual([`${API}/v1/media/m`]);
  });
});
