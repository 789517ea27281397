import { describe, expect, it } from "vitest";
import type { StaffBot } from "../core/api/records";
import { tabAfterKey } from "./ComputerPane";
import { rowItems } from "./rowMenu";

describe("pane tabs by keyboard", () => {
  it.each([
    [0, "ArrowRight", 1],
    [2, "ArrowRight", 0],
    [0, "ArrowLeft", 2],
    [1, "Home", 0],
    [0, "End", 2],
    [1, "Enter", null],
  ])("tab %i, %s → %s", (from, key, to) => expect(tabAfterKey(from, key, 3)).toBe(to));
});

describe("Open computer in a roster row's menu", () => {
  it.each([
    ["a bot, viewer present", { id: "b1" }, true, true],
    ["a bot, no viewer", { id: "b1" }, false, false],
    ["a room has no computer", { id: "room-1" }, true, false],
  ])("%s", (_n, bot, canOpenComputer, offered) => {
    const items = rowItems(bot as StaffBot, { owner: true, canEdit: true, canOpenComputer });
    expect(items.includes("computer")).toBe(offered);
  });
});
