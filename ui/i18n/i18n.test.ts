import { describe, expect, it } from "vitest";
import { langOf } from ".";
import { dictionary } from "./all";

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
    expect(dictionary("ja").signin.landing.eyebrow).toBe(dictionary("en").signin.landing.eyebrow);
    expect(dictionary("ko").shell.themeLabels.dark).toBe("Dark");
    expect(dictionary("zh").shell.themeLabels.dark).toBe("深色");
  });
});
