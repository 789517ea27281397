import { describe, expect, it } from "vitest";
import type { StaffBot } from "../core/api/records";
import { canCreateRoom, eligibleMembers, initialMembers, orgEdges, toggleMember } from "./roomRules";

const bot = (id: string, extra: Partial<StaffBot> = {}): StaffBot => ({ id, name: id, ...extra });

describe("new room", () => {
  it("offers staff that are neither rooms nor hidden, the first three ticked", () => {
    const roster = [bot("a"), bot("room-1"), bot("b", { hidden: true }), bot("c"), bot("grp-2"), bot("d"), bot("e")];
    const staff = eligibleMembers(roster);
    expect(staff.map((b) => b.id)).toEqual(["a", "c", "d", "e"]);
    expect(initialMembers(staff)).toEqual(["a", "c", "d"]);
  });
  it("keeps the order members were ticked in", () => {
    expect(toggleMember(toggleMember(["a", "c"], "a"), "a")).toEqual(["c", "a"]);
  });
  it.each([
    ["War room", ["a", "b"], true],
    ["War room", ["a"], false],
    ["   ", ["a", "b"], false],
  ])("name %j with %j may be created: %s", (name, members, ok) => {
    expect(canCreateRoom(name, members)).toBe(ok);
  });
});

describe("organisation chart lines", () => {
  it("links each room to its known members once, then unordered message pairs", () => {
    const rooms = [
      { id: "room-1", memberIds: ["a", "b", "a", "ghost", "room-1"] },
      { id: "room-2", memberIds: ["b"] },
    ];
    const edges = orgEdges(rooms, new Set(["a", "b"]), [
      { a: "b", b: "a" },
      { a: "a", b: "b" },
      { a: "a", b: "a" },
    ]);
    expect(edges.map((e) => e.key)).toEqual([
      "member::room-1::a",
      "member::room-1::b",
      "member::room-2::b",
      "msg::a::b",
    ]);
  });
});
