import { describe, expect, it } from "vitest";
import {
  appendTranscript,
  dictatedInput,
  looksChinese,
  pressStep,
  recognitionFailure,
  recorderMime,
  speechVoice,
  transcriptOf,
  type DictationMode,
} from "./rules";

describe("pressing the voice button", () => {
  it.each<[string, DictationMode, boolean, boolean, string, ReturnType<typeof pressStep>]>([
    ["stops while listening", "listening", true, true, "en", { do: "stop" }],
    ["stops while recording", "recording", false, false, "zh", { do: "stop" }],
    ["Chinese records through the service even with browser recognition", "idle", true, true, "zh-CN", { do: "record" }],
    ["Japanese and Korean too", "idle", true, true, "ko", { do: "record" }],
    ["Chinese without the service uses the browser in Chinese", "idle", false, true, "zh", { do: "recognise", language: "zh-CN" }],
    ["Japanese without the service recognises in English", "idle", false, true, "ja", { do: "recognise", language: "en-US" }],
    ["English prefers the browser", "idle", true, true, "en", { do: "recognise", language: "en-US" }],
    ["no browser recognition: the service", "idle", true, false, "en", { do: "record" }],
    ["neither: a notice", "idle", false, false, "en", { do: "notice", notice: "unsupported" }],
  ])("%s", (_name, mode, cloud, browser, lang, step) => {
    expect(pressStep(mode, { cloud, browser, lang })).toEqual(step);
  });

  it.each<[string | undefined, boolean, ReturnType<typeof recognitionFailure>]>([
    ["not-allowed", true, { do: "record" }],
    ["service-not-allowed", true, { do: "record" }],
    ["network", true, { do: "record" }],
    ["not-allowed", false, { do: "notice", error: "not-allowed" }],
    ["no-speech", true, { do: "notice", error: "no-speech" }],
    [undefined, true, { do: "notice", error: "error" }],
    ["", false, { do: "notice", error: "error" }],
  ])("a recognition error %s (service: %s)", (error, cloud, step) => {
    expect(recognitionFailure(error, cloud)).toEqual(step);
  });
});

describe("dictated text", () => {
  it("each event replaces the dictated part, however many interim results came", () => {
    const base = "Note:";
    const events = [
      [{ transcript: "hel", isFinal: false }],
      [{ transcript: "hello", isFinal: false }],
      [{ transcript: " hello ", isFinal: true }, { transcript: "wor", isFinal: false }],
    ];
    const shown = events.map((e) => dictatedInput(base, transcriptOf(e)));
    expect(shown).toEqual(["Note: hel", "Note: hello", "Note: hello"]);
    expect(dictatedInput("", "hello")).toBe("hello");
  });

  it.each([
    ["", "hello", "hello"],
    ["Note:  ", "  hello ", "Note: hello"],
    ["Note:", "   ", "Note:"],
    ["  ", "hi", "hi"],
  ])("a transcription adds %j + %j → %j", (input, text, out) => {
    expect(appendTranscript(input, text)).toBe(out);
  });

  it("records Opus in WebM when it can, else WebM, else the recorder's own type", () => {
    expect(recorderMime(() => true)).toBe("audio/webm;codecs=opus");
    expect(recorderMime((t) => t === "audio/webm")).toBe("audio/webm");
    expect(recorderMime(() => false)).toBeUndefined();
  });
});

describe("the voice of a spoken reply", () => {
  it.each([
    ["en", "Hello there", undefined, "Vivian"],
    ["zh", "Hello there", undefined, "Uncle_Fu"],
    ["en", "这是一个主要用中文写的回复", undefined, "Uncle_Fu"],
    ["en", "One 字 only among many English words", undefined, "Vivian"],
    ["en", "好", undefined, "Uncle_Fu"],
    ["en", "Hello", "my_voice_2", "my_voice_2"],
    ["en", "Hello", "x", "Vivian"],
    ["en", "Hello", "bad voice!", "Vivian"],
  ])("%s %j (asked %s) → %s", (lang, text, asked, voice) => {
    expect(speechVoice(lang, text, asked)).toBe(voice);
  });

  it("only the first 400 characters decide", () => {
    expect(looksChinese("a".repeat(400) + "中文中文")).toBe(false);
    expect(looksChinese("a".repeat(398) + "中文")).toBe(true);
  });
});
