import { describe, expect, it } from "vitest";
import { pendingDesk } from "./welcome";

describe("a desk waiting from the page address", () => {
  it.each([
    [null, null],
    ["", null],
    ["room-1", null],
    ["grp-7", null],
    ["playbook.finance.auto-pay", "playbook.finance.auto-pay"],
    ["playbook.nope", "playbook.nope"],
  ])("%s → %s", (value, desk) => {
    expect(pendingDesk(value)).toBe(desk);
  });
});
