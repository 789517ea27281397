// The account, usage and team panels' rules: initials, the account line, numbers,
// the calls chart's geometry, the credit gauge, hand-off lists and zone choices.
import type { Lang } from "../i18n";

/** Initials of a display name: the first letter of each word, at most two, upper-cased. */
export function initials(name: string | null | undefined): string {
  const words = (name ?? "").trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return "?";
  return words
    .slice(0, 2)
    .map((w) => Array.from(w)[0].toUpperCase())
    .join("");
}

/** E-mail, workspace and "Plan <id>", joined by " · "; `fallback` when all are missing. */
export function accountLine(
  parts: { email?: string | null; workspace?: string | null; planId?: string | null },
  planPrefix: string,
  fallback: string,
): string {
  const shown = [parts.email, parts.workspace, parts.planId ? `${planPrefix} ${parts.planId}` : ""].filter(
    (p): p is string => !!p && p.trim() !== "",
  );
  return shown.length ? shown.join(" · ") : fallback;
}

/** Which "Signed in with" text a session source gets. */
export function sourceKind(source: string | null | undefined): "membership" | "guest" | "local" {
  return source === "membership" || source === "guest" ? source : "local";
}

/** The date-format locale of an interface language. */
export function localeOf(lang: Lang): string {
  return lang === "zh" ? "zh-CN" : lang === "ja" ? "ja-JP" : lang === "ko" ? "ko-KR" : "en-US";
}

/** 1.2M from a million up, 12.3k from ten thousand up, else grouped in the locale. */
export function compactNumber(n: number, locale: string): string {
  const v = Number.isFinite(n) ? n : 0;
  if (v >= 1_000_000) return `${(v / 1_000_000).toFixed(1)}M`;
  if (v >= 10_000) return `${(v / 1_000).toFixed(1)}k`;
  return v.toLocaleString(locale);
}

export const CHART_WIDTH = 480;
export const CHART_BASELINE = 96;
const BAR_GAP = 2;
const BAR_MAX = 92;

export interface Bar {
  day: string;
  calls: number;
  tokens: number;
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The bars of the calls-per-day chart and the peak they are scaled to. */
export function chartBars(daily: readonly { day: string; calls?: number; tokens?: number }[]): {
  bars: Bar[];
  peak: number;
} {
  const days = daily.length;
  const width = days ? Math.max(2, (CHART_WIDTH - BAR_GAP * (days - 1)) / days) : 0;
  const peak = Math.max(1, ...daily.map((d) => d.calls ?? 0));
  const bars = daily.map((d, i) => {
    const calls = d.calls ?? 0;
    const height = calls <= 0 ? 0 : Math.max(2, (calls / peak) * BAR_MAX);
    return {
      day: d.day,
      calls,
      tokens: d.tokens ?? 0,
      x: i * (width + BAR_GAP),
      y: CHART_BASELINE - height,
      width,
      height,
    };
  });
  return { bars, peak };
}

/** "2026-03-05" → "03-05": the day without its year. */
export function monthDay(day: string): string {
  const m = /^\d{4}-(\d{2}-\d{2})/.exec(day);
  return m ? m[1] : day;
}

export interface Gauge {
  credits: number;
  remaining: number;
  fraction: number;
  percent: number;
  tone: "empty" | "warn" | "ok";
}

/** The credit gauge of an allowance: whole credits, remaining kept within them. */
export function creditGauge(allowance: { credits?: number; remaining?: number }): Gauge {
  const whole = (v: number | undefined) => (Number.isFinite(v) ? Math.trunc(v as number) : 0);
  const credits = Math.max(0, whole(allowance.credits));
  const remaining = Math.min(credits, Math.max(0, whole(allowance.remaining)));
  const fraction = credits === 0 ? 0 : remaining / credits;
  const tone = remaining === 0 ? "empty" : fraction <= 0.2 ? "warn" : "ok";
  return { credits, remaining, fraction, percent: Math.round(fraction * 100), tone };
}

/** True when a positive balance no longer reaches any premium ("pro"/"search") model. */
export function premiumOutOfReach(gauge: Gauge, affordable: readonly string[] | undefined): boolean {
  if (gauge.remaining <= 0 || gauge.tone === "empty") return false;
  return !(affordable ?? []).some((m) => m.includes("pro") || m.includes("search"));
}

/** The UTC date of a time stamp as "YYYY-MM-DD", or null when it is not a time. */
export function utcDate(stamp: string | undefined): string | null {
  if (!stamp) return null;
  const v = Date.parse(stamp);
  return Number.isNaN(v) ? null : new Date(v).toISOString().slice(0, 10);
}

/** A text cut to n characters: whole when it fits, else n − 1 characters and "…". */
export function cut(text: string | undefined, n: number): string {
  const chars = Array.from(text ?? "");
  return chars.length <= n ? chars.join("") : `${chars.slice(0, n - 1).join("")}…`;
}

export interface HandoffView {
  message: string;
  /** Shown after "↩ " when there is one. */
  result: string;
  /** Shown only when the hand-off did not end done. */
  error: string;
  /** "hop n" only past the first hop. */
  hop: number | null;
  /** A queued or running hand-off can be stopped (through its sending bot). */
  stoppable: boolean;
}

/** What a hand-off's card shows, with each text cut to its length. */
export function handoffView(h: {
  status?: string;
  hops?: number;
  message?: string;
  result?: string;
  error?: string;
  fromBotId?: string;
}): HandoffView {
  return {
    message: cut(h.message, 160),
    result: cut(h.result, 200),
    error: h.status === "done" ? "" : cut(h.error, 120),
    hop: (h.hops ?? 0) > 1 ? (h.hops as number) : null,
    stoppable: (h.status === "queued" || h.status === "running") && !!h.fromBotId,
  };
}

/** Hand-offs newest first (time stamps compared as text), at most `max`. */
export function latestHandoffs<T extends { createdAt?: string }>(list: readonly T[], max = 30): T[] {
  return [...list]
    .sort((a, b) => ((a.createdAt ?? "") < (b.createdAt ?? "") ? 1 : (a.createdAt ?? "") > (b.createdAt ?? "") ? -1 : 0))
    .slice(0, max);
}

/** A zone as a choice shows it: underscores as blanks, then " · " and its offset. */
export function zoneChoice(zone: string, offsetLabel: string): string {
  return `${zone.replace(/_/g, " ")} · ${offsetLabel}`;
}
