// Rules of the library surfaces, kept apart from the views.
import type { AllowRuleProposal, Template } from "../core/api/records";
import type { LibraryTexts } from "../i18n/library";

/** The first line of a text, cut after 80 characters with "…". */
export function firstLine(text: string | undefined, max = 80): string {
  const line = (text ?? "").split("\n", 1)[0];
  const chars = Array.from(line);
  return chars.length > max ? chars.slice(0, max).join("") + "…" : line;
}

/** "a@x, b@y; c@z\nd@w" → four entries: split at commas, semicolons and line breaks. */
export function splitList(text: string): string[] {
  return text
    .split(/[,;\r\n]+/)
    .map((s) => s.trim())
    .filter(Boolean);
}

/** The sentence around a proposal's summary, by its action and status. */
export function proposalSentence(p: AllowRuleProposal, t: LibraryTexts["proposals"]): [string, string] {
  const action = p.action === "remove" ? "remove" : "add";
  const [before, after] = t.sentences[action][p.status ?? "pending"];
  return [before, after];
}

/** A template as the exchange shows and exports it: fixed field order, two-space indent. */
export function templateJson(t: Template): string {
  const out: Record<string, unknown> = {
    id: t.id,
    name: t.name,
    summary: t.summary,
    kickoff: t.kickoff,
    rooms: t.rooms,
    routines: t.routines,
  };
  for (const k of ["nameZh", "summaryZh", "category"] as const) if (typeof t[k] === "string") out[k] = t[k];
  return JSON.stringify(out, null, 2);
}

/** The version typed for a restore: digits only, a whole number from 1; else null. */
export function restoreVersion(text: string): number | null {
  const v = text.trim();
  if (!/^\d+$/.test(v)) return null;
  const n = Number(v);
  return Number.isSafeInteger(n) && n >= 1 ? n : null;
}

export type PasteCheck = { ok: true; value: Record<string, unknown> } | { ok: false; code: "bad_json" };

/** Pasted template text must be one JSON object. */
export function parseTemplate(text: string): PasteCheck {
  const trimmed = text.trim();
  if (!trimmed) return { ok: false, code: "bad_json" };
  try {
    const v: unknown = JSON.parse(trimmed);
    if (v && typeof v === "object" && !Array.isArray(v)) return { ok: true, value: v as Record<string, unknown> };
  } catch {
    // falls through to the refusal
  }
  return { ok: false, code: "bad_json" };
}

/** The exchange's text for a failure, by its code. */
export function templateErrorText(e: unknown, t: LibraryTexts["templates"]["errors"]): string {
  const code = typeof e === "string" ? e : e && typeof e === "object" ? (e as { code?: unknown }).code : undefined;
  return typeof code === "string" && code in t && code !== "other" ? t[code as keyof typeof t] : t.other;
}

/** "1 task", "{n} tasks". */
export function taskCount(n: number, t: LibraryTexts["meetings"]): string {
  return n === 1 ? t.oneTask : t.tasks.replace("{n}", String(n));
}

/** A meeting's time: short month, day, hour and two-digit minute; the raw text when unparsable. */
export function meetingTime(iso: string | undefined, locale: string): string {
  if (!iso) return "";
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return iso;
  return new Intl.DateTimeFormat(locale, { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" }).format(d);
}

export type ShelfGroup = "today" | "thisWeek" | "older";
export interface ShelfPage {
  id: string;
  title?: string;
  published?: boolean;
  updatedAt?: string;
  createdAt?: string;
}

/** A bot's pages for the pane: newest first, under today (since local midnight), this
 * week (since Monday 00:00 local) and older; pages without a time last, in older. */
export function shelfGroups(pages: ShelfPage[], now: Date): { group: ShelfGroup; pages: ShelfPage[] }[] {
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  const monday = midnight - ((now.getDay() + 6) % 7) * 86_400_000;
  const when = (p: ShelfPage) => {
    const t = Date.parse(p.updatedAt ?? p.createdAt ?? "");
    return Number.isNaN(t) ? null : t;
  };
  const sorted = [...pages].sort((a, b) => (when(b) ?? -Infinity) - (when(a) ?? -Infinity));
  const groups: Record<ShelfGroup, ShelfPage[]> = { today: [], thisWeek: [], older: [] };
  for (const p of sorted) {
    const t = when(p);
    groups[t !== null && t >= midnight ? "today" : t !== null && t >= monday ? "thisWeek" : "older"].push(p);
  }
  return (["today", "thisWeek", "older"] as const).filter((g) => groups[g].length).map((g) => ({ group: g, pages: groups[g] }));
}
