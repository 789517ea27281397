// Time helpers shared by the panels: zones, zone labels and time stamps.

export const FALLBACK_ZONES = [
  "UTC",
  "Asia/Shanghai",
  "Asia/Hong_Kong",
  "Asia/Taipei",
  "Asia/Tokyo",
  "Asia/Seoul",
  "Asia/Singapore",
  "Asia/Kolkata",
  "Asia/Dubai",
  "Europe/London",
  "Europe/Berlin",
  "Europe/Paris",
  "America/New_York",
  "America/Chicago",
  "America/Denver",
  "America/Los_Angeles",
  "America/Sao_Paulo",
  "Australia/Sydney",
] as const;

/** The runtime's resolved IANA zone, "UTC" when there is none. */
export function browserTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}

export function isValidTimeZone(zone: string | null | undefined): zone is string {
  if (!zone) return false;
  try {
    new Intl.DateTimeFormat("en-US", { timeZone: zone });
    return true;
  } catch {
    return false;
  }
}

/** A given zone the runtime accepts, else the browser's. */
export function effectiveTimeZone(zone?: string | null): string {
  return isValidTimeZone(zone) ? zone : browserTimeZone();
}

/** Zones for pickers, "UTC" first when the runtime's list lacks it. */
export function timeZoneList(supported?: () => string[]): string[] {
  try {
    const list =
      supported?.() ??
      (Intl as unknown as { supportedValuesOf?: (k: string) => string[] }).supportedValuesOf?.("timeZone");
    if (!list || list.length === 0) return [...FALLBACK_ZONES];
    return list.includes("UTC") ? [...list] : ["UTC", ...list];
  } catch {
    return [...FALLBACK_ZONES];
  }
}

/** The zone's short offset name at a moment ("GMT+8"), or the zone name itself. */
export function timeZoneLabel(zone: string, at: Date = new Date()): string {
  try {
    const part = new Intl.DateTimeFormat("en-US", { timeZone: zone, timeZoneName: "shortOffset" })
      .formatToParts(at)
      .find((p) => p.type === "timeZoneName");
    return part?.value || zone;
  } catch {
    return zone;
  }
}

export interface StampOptions {
  zone?: string | null;
  locale?: string;
  /** Leave out the month and day. */
  dateOff?: boolean;
}

/** "Mar 5, 14:07" in the effective zone on a 24-hour clock; "" for empty or unparsable input. */
export function formatTimestamp(value: string | number | Date | null | undefined, options: StampOptions = {}): string {
  if (value === null || value === undefined || value === "") return "";
  const date = value instanceof Date ? value : new Date(value);
  if (Number.isNaN(date.getTime())) return "";
  try {
    const fmt: Intl.DateTimeFormatOptions = {
      timeZone: effectiveTimeZone(options.zone),
      hour: "2-digit",
      minute: "2-digit",
      hourCycle: "h23",
    };
    if (!options.dateOff) {
      fmt.month = "short";
      fmt.day = "numeric";
    }
    return new Intl.DateTimeFormat(options.locale || "en", fmt).format(date);
  } catch {
    return date.toISOString();
  }
}
