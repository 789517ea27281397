import { describe, expect, it } from "vitest";
import { cardsTexts } from "../../i18n/cards";
import { answerDeck, deckComplete, deckSummary, groupReactions, handoffKicker, readDeck, uniqueMilestones } from "./cards";
import { moveHighlight } from "./listbox";

const t = cardsTexts("en");

describe("reactions", () => {
  it("groups by emoji in order of first appearance with counts, names and the viewer's own", () => {
    const groups = groupReactions(
      [
        { emoji: "🔥", by: "bot:Sales" },
        { emoji: "👍", by: "user:u1" },
        { emoji: "🔥", by: "user:u2", name: "Kim" },
        { emoji: "🔥", by: "user:u1" },
        { by: "user:u3" },
      ],
      "user:u1",
      "you",
    );
    expect(groups).toEqual([
      { emoji: "🔥", count: 3, mine: true, names: ["Sales", "Kim", "you"] },
      { emoji: "👍", count: 1, mine: true, names: ["you"] },
    ]);
    expect(groupReactions(undefined, "user:u1", "you")).toEqual([]);
  });
});

describe("question deck", () => {
  const raw = {
    id: "qd",
    title: "Setup",
    steps: [
      { prompt: "Days", options: [{ key: "wd", label: "Weekdays" }] },
      { prompt: "Time", options: [{ key: "9", label: "9:00" }], allowCustom: true },
    ],
  };

  it("accepts only a step's keys, or a non-blank custom answer where allowed", () => {
    const d = readDeck(raw);
    expect(d.index).toBe(0);
    expect(answerDeck(d, "custom", "Mondays")).toBeNull();
    expect(answerDeck(d, "nope", "x")).toBeNull();
    const d1 = answerDeck(d, "wd", "Weekdays")!;
    expect(d1.index).toBe(1);
    expect(answerDeck(d1, "custom", "   ")).toBeNull();
    const d2 = answerDeck(d1, "custom", " 7:30 ")!;
    expect(deckComplete(d2)).toBe(true);
    expect(deckSummary(d2)).toBe("Days: Weekdays\nTime: 7:30");
    expect(answerDeck(d2, "9", "9:00")).toBeNull();
  });

  it("reads a deck that arrives part-answered", () => {
    const d = readDeck({ ...raw, answers: [{ key: "wd", label: "Weekdays" }] });
    expect(d.index).toBe(1);
  });
});

describe("hand-off kicker", () => {
  it.each([
    [{ fromBotId: "me", status: "running", priority: "high", hops: 1 }, "Handed to a teammate · Working · high"],
    [{ fromBotId: "other", status: "done", priority: "low", hops: 3 }, "From a teammate · Done · low · hop 3"],
    [{ fromBotId: "other", replyToId: "h1", status: "odd", priority: "urgent" }, "Teammate reply · odd · urgent"],
  ])("%o reads %s", (h, text) => {
    expect(handoffKicker(h, "me", t.handoff)).toBe(text);
  });
});

describe("milestones and list box moves", () => {
  it("drops repeats of the same time and text", () => {
    expect(
      uniqueMilestones([
        { at: "1", text: "a" },
        { at: "1", text: "a" },
        { at: "2", text: "a" },
      ]),
    ).toEqual([
      { at: "1", text: "a" },
      { at: "2", text: "a" },
    ]);
  });

  it.each([
    [0, "ArrowDown", 3, 1],
    [2, "ArrowDown", 3, 0],
    [0, "ArrowUp", 3, 2],
    [1, "Home", 3, 0],
    [0, "End", 3, 2],
    [1, "a", 3, null],
    [0, "ArrowDown", 0, null],
  ])("from %i %s over %i goes to %s", (at, key, n, next) => {
    expect(moveHighlight(at, key, n)).toBe(next);
  });
});
