// Texts by language and area. Each area (core, shell, conversations) has one
// dictionary per language and its own module, so a screen loads only the areas it
// shows: the sign-in gates carry the core texts alone. Chinese for codes starting
// "zh"; Japanese and Korean where they have texts, English for the rest.
import type { Dictionary, PartialSection, SectionName } from "./types";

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
export function overlay<T>(base: T, over: unknown): T {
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

/** One area's texts in every language, Japanese and Korean already filled from English. */
export type AreaTables<A extends SectionName> = Readonly<Record<Lang, Dictionary[A]>>;

export function areaTables<A extends SectionName>(
  en: Dictionary[A],
  zh: Dictionary[A],
  ja: PartialSection<A>,
  ko: PartialSection<A>,
): AreaTables<A> {
  return { en, zh, ja: overlay(en, ja), ko: overlay(en, ko) };
}

/** The one text lookup: an area's texts in the interface language. */
export function t<T>(lang: Lang, tables: Readonly<Record<Lang, T>>): T {
  return tables[lang] ?? tables.en;
}
