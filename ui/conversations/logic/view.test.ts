// Rules behind the conversation view: local messages, drafts, where media may send the
// token, reply quotes and the upload error a user reads.
import { describe, expect, it } from "vitest";
import type { ChatMessage } from "../types";
import {
  mergeLists,
  pendingLocals,
  pruneLocals,
  type LocalEntry,
} from "./localMessages";
import { changeDraft, draftOf, EMPTY_DRAFT } from "./drafts";
import { mediaRequest } from "./mediaRequest";
import { splitQuote } from "./quote";
import { buildQuote } from "./composer";
import { limitBytes, megabytes, uploadFailure } from "./uploadError";
import { BotApiError, presentError } from "../../core/api/errors";
import { conversations as en } from "../../i18n/en/conversations";
import { conversations as zh } from "../../i18n/zh/conversations";

const msg = (id: string, text = id): ChatMessage => ({
  id,
  role: "user",
  text,
});

describe("local messages", () => {
  const locals: LocalEntry[] = [
    { key: "a:main", message: msg("local-1"), at: 100 },
    { key: "a:main", message: msg("local-2"), at: 300 },
    { key: "b:main", message: msg("local-3"), at: 300 },
  ];
  it.each([
    ["a list requested before both keeps both", "a:main", 50, ["local-1", "local-2"]],
    ["a list requested between them keeps the later", "a:main", 200, ["local-2"]],
    ["a list requested after both covers both", "a:main", 400, []],
    ["another conversation's locals never show", "b:main", 0, ["local-3"]],
  ])("%s", (_name, key, requestedAt, ids) => {
    expect(pendingLocals(locals, key, requestedAt).map((m) => m.id)).toEqual(ids);
  });

  it("prunes only what each conversation's newest list covers", () => {
    const kept = pruneLocals(locals, (k) => (k === "a:main" ? 200 : 0));
    expect(kept.map((l) => l.message.id)).toEqual(["local-2", "local-3"]);
    expect(pruneLocals(locals, () => 0)).toBe(locals);
  });

  it("hides the service's copy of the reply that streams live", () => {
    const loaded = [msg("u1"), { ...msg("r1"), role: "assistant" }];
    expect(mergeLists(loaded, [msg("local-9")], "r1").map((m) => m.id)).toEqual([
      "u1",
      "local-9",
    ]);
    expect(mergeLists(loaded, [], null)).toBe(loaded);
  });
});

describe("drafts per conversation", () => {
  it("keeps each chat's text, quote and files apart and forgets empty ones", () => {
    const file = { id: "f1", name: "a.txt" };
    let map = changeDraft({}, "bot-a", { input: "half a thought", quote: "q" });
    map = changeDraft(map, "bot-a", (d) => ({ pending: [...d.pending, file] }));
    map = changeDraft(map, "bot-b", { input: "other" });
    expect(draftOf(map, "bot-a")).toEqual({
      input: "half a thought",
      quote: "q",
      pending: [file],
    });
    expect(draftOf(map, "bot-b").input).toBe("other");
    map = changeDraft(map, "bot-b", { input: "" });
    expect(Object.keys(map)).toEqual(["bot-a"]);
    expect(draftOf(map, "bot-c")).toBe(EMPTY_DRAFT);
  });
});

describe("media requests", () => {
  const page = "https://app.example";
  it.each([
    ["a media path on the API", "/v1/media/m_x", "https://api.example/base", "https://api.example/base/v1/media/m_x", true],
    ["an absolute URL on the API origin", "https://api.example/v1/media/m_x", "https://api.example/base", "https://api.example/v1/media/m_x", true],
    ["another host", "https://cdn.example/p.png", "https://api.example", "https://cdn.example/p.png", false],
    ["plain http on another host", "http://evil.example/p.png", "https://api.example", "http://evil.example/p.png", false],
    ["the API's host on another port", "https://api.example:8443/x", "https://api.example", "https://api.example:8443/x", false],
    ["a look-alike host", "https://api.example.evil.test/x", "https://api.example", "https://api.example.evil.test/x", false],
    ["a relative API base (same origin)", "/v1/media/m_y", "", "/v1/media/m_y", true],
    ["the page origin with a relative base", "https://app.example/v1/media/m_y", "", "https://app.example/v1/media/m_y", true],
    ["a data URL", "data:image/png;base64,AA", "https://api.example", "data:image/png;base64,AA", false],
  ])("%s", (_name, src, base, url, authorized) => {
    expect(mediaRequest(src, base, page)).toEqual({ url, authorized });
  });
});

describe("reply quotes", () => {
  it.each([
    ["no quote", "plain question", null, "plain question"],
    ["quote and question", `${buildQuote("first line\n second line")}\n\nAnd why?`, "first line\nsecond line", "And why?"],
    ["a quote only", "> just this", "just this", ""],
    ["a '>' later in the text is not a quote", "a > b\n> c", null, "a > b\n> c"],
  ])("%s", (_name, text, quote, body) => {
    expect(splitQuote(text)).toEqual({ quote, body });
  });

  it("a 240-character quote leaves a long question whole", () => {
    const question = "Please compare these carefully. ".repeat(3).trim();
    const sent = `${buildQuote("x".repeat(300))}\n\n${question}`;
    expect(splitQuote(sent).body).toBe(question);
  });
});

describe("upload failures", () => {
  const texts = { en: en.upload, zh: zh.upload };
  it.each([
    [26214400, "25"],
    [1572864, "1.5"],
    [1048576, "1"],
    [104857600, "100"],
  ])("%i bytes read as %s MB", (bytes, mb) => {
    expect(megabytes(bytes)).toBe(mb);
  });

  it("a 413 names the file and the limit, in both languages, without raw JSON", () => {
    const raw = new BotApiError(
      'upload 413: {"error":"payload_too_large","message":"The request body is larger than 2097152 bytes."}',
      { status: 413, path: "/v1/bots/x/attachments" },
    );
    const e = uploadFailure(raw, "holiday.mov", texts.en, texts.zh);
    expect(limitBytes("The request body is larger than 2097152 bytes.")).toBe(2097152);
    const shown = presentError(e, "en-US");
    expect(shown.body).toBe("“holiday.mov” is too large to upload. Files can be up to 2 MB.");
    expect(shown.body).not.toContain("{");
    expect(presentError(e, "zh-CN").body).toContain("2 MB");
    expect(presentError(e, "zh-CN").body).toContain("holiday.mov");
  });

  it("another failure keeps the service's message, not the raw body", () => {
    const raw = new BotApiError('upload 400: {"error":"bad_request","message":"No file part"}', {
      status: 400,
    });
    const e = uploadFailure(raw, "a.txt", texts.en, texts.zh);
    expect(e.message).toBe("No file part");
    expect(e.code).toBe("bad_request");
  });
});
