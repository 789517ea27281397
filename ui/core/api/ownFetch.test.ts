// @vitest-environment jsdom
// Uploads and audio always use the web view's own fetch, whatever transport the client has.
import { afterEach, describe, expect, it, vi } from "vitest";
import { BotApiClient } from "./client";

interface Seen {
  url: string;
  headers: Headers;
  body: BodyInit | null | undefined;
}

function ownFetch(status: number, reply: string) {
  const seen: Seen[] = [];
  vi.stubGlobal("fetch", async (input: RequestInfo | URL, init?: RequestInit) => {
    seen.push({ url: String(input), headers: new Headers(init?.headers), body: init?.body });
    return new Response(reply, { status });
  });
  return seen;
}

const transport = (() => Promise.reject(new Error("the chosen transport must not be used"))) as typeof fetch;
const client = () => new BotApiClient({ baseUrl: "http://svc", token: "t", fetchImpl: transport, device: { id: "d", version: "9" } });

afterEach(() => vi.unstubAllGlobals());

describe("speech", () => {
  it.each([
    [{ input: "hi" }, { model: "tts-1", response_format: "mp3" }],
    [{ input: "hi", referenceAudio: "b64" }, { model: "indextts2", response_format: "wav", reference_audio: "b64" }],
    [{ input: "hi", model: "indextts2", responseFormat: "ogg" }, { model: "indextts2", response_format: "ogg" }],
  ])("%j", async (request, body) => {
    const seen = ownFetch(200, '{"ok":true,"audio":"x"}');
    await expect(client().speech(request)).resolves.toEqual({ ok: true, audio: "x" });
    expect(JSON.parse(String(seen[0].body))).toMatchObject({ input: "hi", ...body });
    expect(seen[0].headers.get("Accept")).toBe("application/json");
    expect(seen[0].headers.get("X-Morvex-Version")).toBe("9");
  });

  it("returns a failure instead of throwing", async () => {
    ownFetch(503, "x".repeat(400));
    await expect(client().speech({ input: "hi" })).resolves.toEqual({ ok: false, error: `503: ${"x".repeat(160)}` });
  });
});

describe("transcription", () => {
  it("sends bytes as a form named by the MIME type", async () => {
    const seen = ownFetch(200, '{"text":"hello"}');
    await expect(client().transcribe(new Uint8Array([1, 2]), { mime: "audio/mp4" })).resolves.toEqual({ text: "hello" });
    const form = seen[0].body as FormData;
    expect((form.get("file") as File).name).toBe("speech.m4a");
    expect(form.get("model")).toBe("faster-whisper-medium");
    expect(form.has("language")).toBe(false);
  });

  it("sends text as JSON with the default reply format", async () => {
    const seen = ownFetch(200, '{"text":"x"}');
    await client().transcribe("base64audio", { language: "en" });
    expect(JSON.parse(String(seen[0].body))).toEqual({ audio: "base64audio", language: "en", model: "faster-whisper-medium", response_format: "json" });
  });

  it.each([
    ['{"message":"too long"}', "too long"],
    ["plain failure", "400 transcriptions: plain failure"],
  ])("fails with %s", async (reply, message) => {
    ownFetch(400, reply);
    await expect(client().transcribe("a")).rejects.toThrow(message);
  });
});

describe("attachment upload", () => {
  it("posts one file field with only the authorisation and engine headers", async () => {
    const seen = ownFetch(200, '{"attachment":{"id":"a1"}}');
    const reply = await client().uploadAttachment("bot 1", new File(["x"], "note.txt"));
    expect(reply).toEqual({ attachment: { id: "a1" } });
    expect(seen[0].url).toBe("http://svc/v1/bots/bot%201/attachments");
    expect([...seen[0].headers.keys()].sort()).toEqual(["authorization", "x-morvex-engine"]);
    expect(((seen[0].body as FormData).get("file") as File).name).toBe("note.txt");
  });

  it("fails with the status and the start of the reply", async () => {
    ownFetch(413, "too big");
    await expect(client().uploadAttachment("b", new Blob(["x"]))).rejects.toThrow("upload 413: too big");
  });

  it("sends a nameless file into a room as upload.bin", async () => {
    const seen = ownFetch(200, '{"attachment":{"id":"a2"}}');
    await expect(client().uploadToRoom("room-1", new Blob(["x"]))).resolves.toEqual({ attachment: { id: "a2" } });
    expect(seen[0].url).toBe("http://svc/v1/groups/room-1/attachments");
    expect(((seen[0].body as FormData).get("file") as File).name).toBe("upload.bin");
  });
});
