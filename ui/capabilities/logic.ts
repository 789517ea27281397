// The Features tab's rules: the day's summary, the quota meter, the seven-day spark
// line, the breaker line and the ages it shows.
import type { Capability, CapabilityDay } from "../core/api/generated/contract";
import type { AppsTexts } from "../i18n/apps";

type FeatureTexts = AppsTexts["features"];

export function callsOf(c: Capability): { service: number; member: number; failed: number } {
  return { service: c.usedToday?.service ?? 0, member: c.usedToday?.member ?? 0, failed: c.usedToday?.failed ?? 0 };
}

export function summary(caps: readonly Capability[]) {
  const out = { calls: 0, service: 0, member: 0, failed: 0, paused: 0 };
  for (const c of caps) {
    const u = callsOf(c);
    out.service += u.service;
    out.member += u.member;
    out.failed += u.failed;
    if (c.breaker?.open) out.paused += 1;
  }
  out.calls = out.service + out.member;
  return out;
}

/** The service-key meter, when the capability has a quota. */
export function quotaMeter(c: Capability, t: FeatureTexts): { percent: number; full: boolean; caption: string; title: string } | null {
  const quota = c.quota ?? 0;
  if (quota <= 0) return null;
  const used = callsOf(c).service;
  const fill = (s: string) => s.replace("{used}", String(used)).replace("{quota}", String(quota));
  return { percent: Math.min(100, (used / quota) * 100), full: used >= quota, caption: fill(t.quota), title: fill(t.quotaTip) };
}

export interface SparkDay {
  day: string;
  ok: number;
  failed: number;
  okPercent: number;
  failedPercent: number;
}

/** One column per day, scaled to the busiest day; null when every day is empty. */
export function spark(history: readonly CapabilityDay[], kind: string): SparkDay[] | null {
  const days = history.map((d) => ({
    day: d.day,
    ok: (d.service?.[kind] ?? 0) + (d.member?.[kind] ?? 0),
    failed: d.failed?.[kind] ?? 0,
  }));
  if (days.every((d) => d.ok + d.failed === 0)) return null;
  const top = Math.max(1, ...days.map((d) => d.ok + d.failed));
  return days.map((d) => ({ ...d, okPercent: (d.ok / top) * 100, failedPercent: (d.failed / top) * 100 }));
}

export function ageText(ms: number, t: FeatureTexts): string {
  const s = Math.max(0, ms / 1000);
  if (s < 60) return t.ages.seconds.replace("{s}", String(Math.round(s)));
  if (s < 3600) return t.ages.minutes.replace("{m}", String(Math.round(s / 60)));
  return t.ages.hours.replace("{h}", String(Math.round(s / 3600)));
}

/** Whole seconds until a moment, rounded up, never below 0. */
export function secondsUntil(iso: string, now: number): number {
  const at = Date.parse(iso);
  if (Number.isNaN(at)) return 0;
  return Math.max(0, Math.ceil((at - now) / 1000));
}

/** The breaker line: paused with its countdown, else recent failures and the last success. */
export function breakerText(c: Capability, now: number, t: FeatureTexts): string {
  const b = c.breaker;
  if (!b) return "";
  if (b.open) return t.pausedPill + (b.openUntil ? t.resumesIn.replace("{s}", String(secondsUntil(b.openUntil, now))) : "");
  const lastOk = b.lastOkAt && !Number.isNaN(Date.parse(b.lastOkAt)) ? ageText(now - Date.parse(b.lastOkAt), t) : null;
  const failures = b.failures ?? 0;
  if (failures > 0) {
    return (failures === 1 ? t.fail : t.fails).replace("{n}", String(failures)) + (lastOk ? " · " + t.lastOk + lastOk : "");
  }
  return lastOk ? t.lastOk + lastOk : "";
}

/** True once an open breaker's time has passed: the list should be read again. */
export function breakerLapsed(caps: readonly Capability[], now: number): boolean {
  return caps.some((c) => c.breaker?.open && c.breaker.openUntil && Date.parse(c.breaker.openUntil) <= now);
}

export function anyOpen(caps: readonly Capability[]): boolean {
  return caps.some((c) => c.breaker?.open);
}

export function metaLine(c: Capability, t: FeatureTexts): { model: string; rest: string } {
  const models = c.models ?? [];
  let rest = models.length > 1 ? " + " + models.slice(1).join(", ") : "";
  if (c.host) rest += " · " + c.host;
  const key = c.keySource as keyof FeatureTexts["keySources"] | undefined;
  rest += " · " + (key && key in t.keySources ? t.keySources[key] : (c.keySource ?? t.keySources.none));
  if (c.membership) rest += t.membersOk;
  return { model: c.model || "—", rest };
}
