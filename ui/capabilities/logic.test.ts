import { describe, expect, it } from "vitest";
import type { Capability } from "../core/api/generated/contract";
import { appsTexts } from "../i18n/apps";
import { ageText, breakerLapsed, breakerText, metaLine, quotaMeter, secondsUntil, spark, summary } from "./logic";

const t = appsTexts("en").features;
const NOW = Date.parse("2026-12-14T12:00:00Z");
const at = (msFromNow: number) => new Date(NOW + msFromNow).toISOString();

describe("capabilities", () => {
  it("sums today's calls and counts open breakers", () => {
    const caps: Capability[] = [
      { kind: "a", usedToday: { service: 3, member: 2, failed: 1 }, breaker: { open: true } },
      { kind: "b", usedToday: { service: 1 } },
    ];
    expect(summary(caps)).toEqual({ calls: 6, service: 4, member: 2, failed: 1, paused: 1 });
  });

  it.each([
    [0, 5, null],
    [10, 5, { percent: 50, full: false, caption: "service 5/10", title: "service-key quota 5/10" }],
    [10, 12, { percent: 100, full: true, caption: "service 12/10", title: "service-key quota 12/10" }],
  ])("quota %i with %i service calls", (quota, used, meter) => {
    expect(quotaMeter({ kind: "m", quota, usedToday: { service: used } }, t)).toEqual(meter);
  });

  it("draws the week against the busiest day and hides an empty week", () => {
    const days = spark(
      [
        { day: "d1", service: { m: 2 }, member: { m: 1 }, failed: { m: 1 } },
        { day: "d2", service: { other: 9 } },
      ],
      "m",
    );
    expect(days).toEqual([
      { day: "d1", ok: 3, failed: 1, okPercent: 75, failedPercent: 25 },
      { day: "d2", ok: 0, failed: 0, okPercent: 0, failedPercent: 0 },
    ]);
    expect(spark([{ day: "d1", service: { m: 0 } }], "m")).toBeNull();
  });

  it.each([
    ["open with a countdown rounded up", { open: true, openUntil: at(2100) }, "Paused · resumes in 3s"],
    ["open, time passed: never below 0", { open: true, openUntil: at(-5000) }, "Paused · resumes in 0s"],
    ["open without a time", { open: true }, "Paused"],
    ["one failure", { open: false, failures: 1 }, "1 fail"],
    ["failures and the last success", { failures: 3, lastOkAt: at(-90_000) }, "3 fails · last ok 2m ago"],
    ["only the last success", { failures: 0, lastOkAt: at(-5000) }, "last ok 5s ago"],
    ["nothing yet", { failures: 0 }, ""],
  ])("breaker: %s", (_, breaker, text) => {
    expect(breakerText({ kind: "m", breaker }, NOW, t)).toBe(text);
  });

  it.each([
    [59_400, "59s ago"],
    [60_000, "1m ago"],
    [5400_000, "2h ago"],
  ])("age of %i ms: %s", (ms, text) => expect(ageText(ms, t)).toBe(text));

  it("reads again once an open breaker's time has passed", () => {
    expect(secondsUntil("nonsense", NOW)).toBe(0);
    expect(breakerLapsed([{ kind: "m", breaker: { open: true, openUntil: at(1000) } }], NOW)).toBe(false);
    expect(breakerLapsed([{ kind: "m", breaker: { open: true, openUntil: at(0) } }], NOW)).toBe(true);
    expect(breakerLapsed([{ kind: "m", breaker: { open: false, openUntil: at(-1) } }], NOW)).toBe(false);
  });

  it("shows the main model, the others, host, key source and membership", () => {
    expect(
      metaLine({ kind: "m", model: "a", models: ["a", "b", "c"], host: "h:1", keySource: "upstream", membership: true }, t),
    ).toEqual({ model: "a", rest: " + b, c · h:1 · upstream key · members OK" });
    expect(metaLine({ kind: "m", keySource: "odd" }, t)).toEqual({ model: "—", rest: " · odd" });
  });
});
