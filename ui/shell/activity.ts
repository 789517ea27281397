// The activity lines of the small-screen dock.

function activityText(item: unknown, lang: string): string {
  if (typeof item === "string") return item;
  if (item && typeof item === "object") {
    const r = item as Record<string, unknown>;
    if (lang === "zh" && typeof r.textZh === "string" && r.textZh) return r.textZh;
    for (const k of ["text", "title", "summary", "label", "message"]) {
      const v = r[k];
      if (typeof v === "string" && v) return v;
    }
  }
  return "";
}

function activityTime(item: unknown): number {
  const r = (item ?? {}) as Record<string, unknown>;
  const v = r.createdAt ?? r.at ?? r.time;
  if (typeof v === "number") return v;
  if (typeof v === "string") return Date.parse(v) || 0;
  return 0;
}

/** The two most recent activity lines (newest first). */
export function latestActivity(list: readonly unknown[], lang: string): string[] {
  const timed = list.every((it) => activityTime(it) > 0);
  const ordered = timed
    ? [...list].sort((a, b) => activityTime(b) - activityTime(a))
    : list;
  return ordered
    .map((it) => activityText(it, lang))
    .filter(Boolean)
    .slice(0, 2);
}
