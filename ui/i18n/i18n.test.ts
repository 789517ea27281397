import { describe, expect, it } from "vitest";
import { dictionary, langOf } from ".";

describe("interface language", () => {
  it.each([
    ["zh-TW", "zh"],
    ["ja-JP", "ja"],
    ["ko", "ko"],
    ["en-GB", "en"],
    ["fr", "en"],
    ["", "en"],
  ])("%s → %s", (locale, lang) => {
    expect(langOf(locale)).toBe(lang);
  });

  it("Japanese and Korean fall back to English for texts they lack", () => {
    expect(dictionary("ja").core.gate.retry).toBe("再試行");
    expect(dictionary("ja").core.landing.eyebrow).toBe(dictionary("en").core.landing.eyebrow);
    expect(dictionary("ko").core.theme.dark).toBe("Dark");
    expect(dictionary("zh").core.theme.dark).toBe("深色");
  });
});
