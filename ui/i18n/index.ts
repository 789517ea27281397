// One dictionary per language. Chinese for codes starting "zh"; Japanese and
// Korean texts where they exist, English for the rest.
import { en } from "./en";
import { ja } from "./ja";
import { ko } from "./ko";
import type { Dictionary, PartialDictionary } from "./types";
import { zh } from "./zh";

export type { Dictionary } from "./types";
export type Lang = "en" | "zh" | "ja" | "ko";

/** The interface language of a locale: "zh…" → zh, "ja…" → ja, "ko…" → ko, else en. */
export function langOf(locale: string | null | undefined): Lang {
  const l = (locale ?? "").toLowerCase();
  if (l.startsWith("zh")) return "zh";
  if (l.startsWith("ja")) return "ja";
  if (l.startsWith("ko")) return "ko";
  return "en";
}

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

/** Lays the partial texts over the English ones; lists are replaced whole. */
function overlay<T>(base: T, over: unknown): T {
  if (over === undefined) return base;
  if (isPlainObject(base) && isPlainObject(over)) {
    const out: Record<string, unknown> = { ...base };
    for (const [k, v] of Object.entries(over)) out[k] = overlay((base as Record<string, unknown>)[k], v);
    return out as T;
  }
  if (Array.isArray(base) && Array.isArray(over)) {
    return base.map((item, i) => overlay(item, over[i])) as T;
  }
  return (typeof over === typeof base ? over : base) as T;
}

const cache = new Map<Lang, Dictionary>();

export function dictionary(lang: Lang): Dictionary {
  const hit = cache.get(lang);
  if (hit) return hit;
  let d: Dictionary;
  if (lang === "zh") d = zh;
  else if (lang === "ja" || lang === "ko") d = overlay(en as Dictionary, (lang === "ja" ? ja : ko) as PartialDictionary);
  else d = en;
  cache.set(lang, d);
  return d;
}

/** Texts for a language where only English and Chinese exist. */
export function enOrZh(lang: Lang): Dictionary {
  return lang === "zh" ? zh : en;
}
