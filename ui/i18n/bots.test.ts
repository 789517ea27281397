import { describe, expect, it } from "vitest";
import { botsTexts } from "./bots";

// Every leaf of a text table with its dotted key.
function leaves(value: unknown, prefix = ""): [string, string][] {
  if (typeof value === "string") return [[prefix, value]];
  return Object.entries(value as Record<string, unknown>).flatMap(([k, v]) =>
    leaves(v, prefix ? `${prefix}.${k}` : k),
  );
}

// Texts that are the same in every language: an address label and the bot's own
// English instructions.
const SAME_EVERYWHERE = new Set(["links.url", "fallback.prompt"]);

describe("bot dialog texts", () => {
  const en = new Map(leaves(botsTexts("en")));
  it.each(["ja", "ko", "zh"] as const)("%s has every text, translated, with the same placeholders", (lang) => {
    const table = new Map(leaves(botsTexts(lang)));
    expect([...table.keys()].sort()).toEqual([...en.keys()].sort());
    for (const [key, text] of table) {
      const english = en.get(key) ?? "";
      expect(text.match(/\{\w+\}/g) ?? []).toEqual(english.match(/\{\w+\}/g) ?? []);
      if (lang !== "zh" && !SAME_EVERYWHERE.has(key)) expect(text, key).not.toBe(english);
    }
  });
});
