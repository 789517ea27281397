import { describe, expect, it } from "vitest";
import { faceShape, SHAPE_CIRCLES, stackShift } from "./faces";

describe("faces", () => {
  it.each([
    [undefined, "expense", "clover"],
    [undefined, "staff", "circle"],
    [undefined, "ea", "squircle"],
    [undefined, "inbox", "bean"],
    [undefined, "talent", "flower"],
    [undefined, "growth", "drop"],
    [undefined, "support", "hex"],
    [undefined, "invoice", "arch"],
    [undefined, "home", "squircle"],
    [undefined, "plugin", "blob"],
    [undefined, "custom", "blob"],
    [undefined, "whatever", "blob"],
    [undefined, undefined, "blob"],
    ["hex", "staff", "hex"],
    ["", "expense", "circle"],
    ["star", "expense", "circle"],
  ])("shape %s with icon %s draws %s", (shape, icon, drawn) => {
    expect(faceShape(shape, icon)).toBe(drawn);
  });

  it("places the petals around the centre, rounded to two decimals", () => {
    expect(SHAPE_CIRCLES.flower).toHaveLength(7);
    expect(SHAPE_CIRCLES.flower?.[2]).toEqual({ cx: 62, cy: 70.78, r: 26 });
    expect(SHAPE_CIRCLES.clover?.[1]).toEqual({ cx: 64.85, cy: 64.85, r: 25 });
  });

  it("shifts stacked faces by 42 % of their size, rounded", () => {
    expect([stackShift(24), stackShift(36), stackShift(18)]).toEqual([10, 15, 8]);
  });
});
