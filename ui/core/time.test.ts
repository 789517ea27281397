import { describe, expect, it } from "vitest";
import { FALLBACK_ZONES, effectiveTimeZone, formatTimestamp, timeZoneLabel, timeZoneList } from "./time";

describe("time helpers", () => {
  it("uses a valid zone, else the browser's", () => {
    const before = process.env.TZ;
    // Pin the runtime's own zone to one no fallback would pick by chance.
    process.env.TZ = "Pacific/Chatham";
    try {
      expect(effectiveTimeZone("Asia/Tokyo")).toBe("Asia/Tokyo");
      expect(effectiveTimeZone("Mars/Olympus")).toBe("Pacific/Chatham");
      expect(effectiveTimeZone(undefined)).toBe("Pacific/Chatham");
      expect(effectiveTimeZone("")).toBe("Pacific/Chatham");
    } finally {
      if (before === undefined) delete process.env.TZ;
      else process.env.TZ = before;
    }
  });

  it("lists zones with UTC first, or the fixed 18 when the runtime cannot", () => {
    expect(timeZoneList(() => ["Europe/Paris"])).toEqual(["UTC", "Europe/Paris"]);
    expect(timeZoneList(() => { throw new Error("no"); })).toHaveLength(18);
    expect(FALLBACK_ZONES[0]).toBe("UTC");
  });

  it("labels a zone by its short offset", () => {
    expect(timeZoneLabel("Asia/Shanghai", new Date("2026-01-01T00:00:00Z"))).toBe("GMT+8");
    expect(timeZoneLabel("Nope/Zone")).toBe("Nope/Zone");
  });

  it.each([
    ["", {}, ""],
    ["garbage", {}, ""],
    ["2026-03-05T06:07:00Z", { zone: "Asia/Shanghai" }, "Mar 5, 14:07"],
    ["2026-03-05T23:59:00Z", { zone: "UTC", dateOff: true }, "23:59"],
    ["2026-03-05T00:05:00Z", { zone: "UTC", dateOff: true }, "00:05"],
  ])("stamp %s %j", (value, options, expected) => {
    expect(formatTimestamp(value, options)).toBe(expected);
  });
});
