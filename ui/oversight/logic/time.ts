// How the oversight screens say when things happened or will happen.
import type { Lang } from "../../i18n";
import type { OversightTexts } from "../../i18n/oversight";
import { effectiveTimeZone, formatTimestamp } from "../../core/time";
import { fill, localeOf } from "./text";

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

function ms(iso: string | undefined): number | null {
  if (!iso) return null;
  const v = Date.parse(iso);
  return Number.isNaN(v) ? null : v;
}

const pad = (n: number) => String(n).padStart(2, "0");

/** Absolute time: short month, day, hour and minute in the profile zone (else the
 * page's own), in the interface language; the raw text when it is not a time. */
export function absoluteTime(iso: string | undefined, lang: Lang, zone?: string | null): string {
  if (!iso) return "";
  return formatTimestamp(iso, { zone, locale: localeOf(lang) }) || iso;
}

/** Year, short month, day, hour and minute; "—" when missing or not a time. */
export function fullStamp(iso: string | undefined, lang: Lang, zone?: string | null): string {
  const v = ms(iso);
  if (v === null) return "—";
  try {
    return new Intl.DateTimeFormat(localeOf(lang), {
      timeZone: effectiveTimeZone(zone),
      year: "numeric",
      month: "short",
      day: "numeric",
      hour: "2-digit",
      minute: "2-digit",
      hourCycle: "h23",
    }).format(v);
  } catch {
    return "—";
  }
}

/** When a routine last ran: "just now", "{n}m ago", "{n}h ago", else "MM-DD" (local). */
export function lastRunText(iso: string | undefined, now: number, t: OversightTexts): string {
  const v = ms(iso);
  if (v === null) return "";
  const diff = Math.max(0, now - v);
  if (diff < MINUTE) return t.routines.justNow;
  if (diff < HOUR) return fill(t.routines.minutesAgo, { n: Math.max(1, Math.round(diff / MINUTE)) });
  if (diff < DAY) return fill(t.routines.hoursAgo, { n: Math.max(1, Math.round(diff / HOUR)) });
  const d = new Date(v);
  return `${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** A worker's age: seconds, minutes, hours, then "> 1d" (whole units, rounded down). */
export function workerAge(iso: string | undefined, now: number, t: OversightTexts): string {
  const v = ms(iso);
  if (v === null) return "";
  const s = Math.max(0, Math.round((now - v) / 1000));
  if (s < 60) return fill(t.workers.seconds, { n: s });
  if (s < 3600) return fill(t.workers.minutes, { n: Math.floor(s / 60) });
  if (s < 86400) return fill(t.workers.hours, { n: Math.floor(s / 3600) });
  return t.workers.overDay;
}

/** A task's age: minutes, hours, then days ago (rounded down). */
export function taskAge(iso: string | undefined, now: number, t: OversightTexts): string {
  const v = ms(iso);
  if (v === null) return "";
  const diff = Math.max(0, now - v);
  if (diff < HOUR) return fill(t.tasks.minutesAgo, { n: Math.floor(diff / MINUTE) });
  if (diff < DAY) return fill(t.tasks.hoursAgo, { n: Math.floor(diff / HOUR) });
  return fill(t.tasks.daysAgo, { n: Math.floor(diff / DAY) });
}

/** How long an approval still waits: "Expired", "Expires in {m}m" (rounded up) under
 * an hour, else "Expires in {h}h" (rounded); "" without an expiry. */
export function expiryText(iso: string | undefined, now: number, t: OversightTexts): string {
  const v = ms(iso);
  if (v === null) return "";
  const left = v - now;
  if (left <= 0) return t.approvals.expired;
  const minutes = Math.ceil(left / MINUTE);
  if (minutes < 60) return fill(t.approvals.expiresMinutes, { n: minutes });
  return fill(t.approvals.expiresHours, { n: Math.round(left / HOUR) });
}

/** Today as YYYY-MM-DD in local time. */
export function localDay(now: Date = new Date()): string {
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

/** Hour and minute of a time, local, 24-hour; "" when it is not a time. */
export function clockTime(iso: string | undefined, seconds = false): string {
  const v = ms(iso);
  if (v === null) return "";
  const d = new Date(v);
  const hm = `${pad(d.getHours())}:${pad(d.getMinutes())}`;
  return seconds ? `${hm}:${pad(d.getSeconds())}` : hm;
}
