import { describe, expect, it } from "vitest";
import {
  applyPick,
  attachmentsOnlyText,
  buildQuote,
  commandItems,
  filterMenu,
  isStopPhrase,
  menuWord,
  menuMove,
  mentionItems,
  withQuote,
} from "./composer";
import { foldRepeats, listSignature, assembleTimeline } from "./timeline";
import { buildPlay, shorten } from "./saveAsPlay";
import { applyToolEvent, fallbackNotice } from "./liveTurn";
import {
  sortSteps,
  stepsToggleText,
  collectSources,
  formatDuration,
} from "./steps";
import { suggestions, starterPrompts, greeting } from "./frontDoor";
import type { ChatMessage } from "../types";

describe("stop phrases", () => {
  it.each([
    ["Stop now!", true],
    ["  STOP  ", true],
    ["halt.", true],
    ["stop   now!!", true],
    ["马上停止！", true],
    ["先停。", true],
    ["stop it", false],
    ["please stop", false],
    ["", false],
    ["停下来吧", false],
  ])("%j → %s", (text, expected) => expect(isStopPhrase(text)).toBe(expected));
});

describe("reply quote", () => {
  it("prefixes each trimmed line and keeps 240 characters", () => {
    expect(buildQuote("  one  \n  two ")).toBe("> one\n> two");
    const q = buildQuote("z".repeat(500));
    expect(q).toBe("> " + "z".repeat(240));
    expect(withQuote("hi", "answer")).toBe("> hi\n\nanswer");
    expect(withQuote(null, "answer")).toBe("answer");
  });
  it("attachments-only messages list each file", () => {
    expect(
      attachmentsOnlyText([
        { id: "a", name: "a.pdf" },
        { id: "b", name: "b.png" },
      ]),
    ).toBe("📎 a.pdf\n📎 b.png");
  });
});

describe("menus", () => {
  const roster = Array.from({ length: 10 }, (_, i) => ({
    id: `bot-${i}`,
    name: `Bot ${i}`,
    role: i === 3 ? "Researcher" : "Helper",
  }));
  const mentions = mentionItems({
    roster: [...roster, { id: "room-x", name: "War room" }],
    currentBotId: "bot-0",
    routines: [{ id: "r1", title: "Daily digest" }],
    plugins: [{ id: "p1", name: "Figma" }],
  });
  it.each([
    ["hello /pl", { trigger: "/", query: "pl" }],
    ["@", { trigger: "@", query: "" }],
    ["hi @Bo", { trigger: "@", query: "Bo" }],
    ["hi there", null],
    ["hi @bob ", null],
    ["", null],
  ])("menu word of %j", (input, expected) => {
    const w = menuWord(input);
    expect(w && { trigger: w.trigger, query: w.query }).toEqual(expected);
  });
  it("empty @ query lists the first 8, skipping the current bot", () => {
    const shown = filterMenu(mentions, "");
    expect(shown).toHaveLength(8);
    expect(shown[0].id).toBe("bot-1");
  });
  it("filters on label, id and hint; kinds follow the source", () => {
    expect(filterMenu(mentions, "research").map((i) => i.id)).toEqual([
      "bot-3",
    ]);
    expect(filterMenu(mentions, " WAR ").map((i) => i.kind)).toEqual(["group"]);
    expect(filterMenu(mentions, "digest").map((i) => i.kind)).toEqual([
      "routine",
    ]);
    expect(filterMenu(mentions, "figma").map((i) => i.insert)).toEqual([
      "@Figma ",
    ]);
  });
  it("command menu order and picks", () => {
    const items = commandItems([
      { id: "s1", name: "Invoice chaser", description: "Chase unpaid" },
    ]);
    expect(items.map((i) => i.label)).toEqual([
      "Agent",
      "/bg Background",
      "Plan",
      "Chat",
      "Invoice chaser",
    ]);
    const word = menuWord("please /b")!;
    expect(applyPick("please /b", word, filterMenu(items, word.query)[0])).toBe(
      "please /bg ",
    );
    const plan = menuWord("/pla")!;
    expect(applyPick("/pla", plan, filterMenu(items, plan.query)[0])).toBe("");
  });
  it.each([
    ["ArrowDown", 0, 3, 1],
    ["ArrowDown", 2, 3, 0],
    ["ArrowDown", 0, 1, 0],
    ["ArrowUp", 0, 3, 2],
    ["ArrowUp", 2, 3, 1],
    ["ArrowUp", 0, 1, 0],
    ["Home", 2, 3, 0],
    ["End", 0, 3, 2],
    ["Enter", 1, 3, null],
    ["Tab", 1, 3, null],
    ["a", 1, 3, null],
  ] as const)("%s from %i of %i highlights %s", (key, from, count, to) => {
    const move = menuMove(key, count);
    expect(move ? move(from) : null).toBe(to);
  });
});

describe("timeline assembly", () => {
  const m = (
    id: string,
    role: string,
    text: string,
    extra: Partial<ChatMessage> = {},
  ): ChatMessage => ({ id, role, text, ...extra });
  it("folds identical consecutive assistant replies only", () => {
    const rows = foldRepeats([
      m("1", "assistant", "same"),
      m("2", "assistant", "same"),
      m("3", "assistant", "same"),
      m("4", "user", "same"),
      m("5", "assistant", "same"),
      m("6", "assistant", ""),
      m("7", "assistant", ""),
    ]);
    expect(rows.map((r) => [r.message.id, r.folded])).toEqual([
      ["1", 2],
      ["4", 0],
      ["5", 0],
      ["6", 0],
      ["7", 0],
    ]);
  });
  it("teammate messages speak as their bot", () => {
    const roster = new Map([["ana", { id: "ana", name: "Ana" }]]);
    const rows = assembleTimeline(
      [
        m("1", "user", "x", { fromBotId: "ana" }),
        m("2", "user", "y", { fromBotId: "ghost" }),
      ],
      roster,
    );
    expect(rows.map((r) => [r.message.role, r.speakerName])).toEqual([
      ["assistant", "Ana · teammate"],
      ["assistant", "ghost · teammate"],
    ]);
  });
  it("every stored message is a row, blank replies too (the running turn's reply is hidden by the view)", () => {
    const rows = assembleTimeline(
      [
        m("1", "user", ""),
        m("2", "assistant", "  "),
        m("3", "assistant", "", { steps: [{ id: "s" }] }),
        m("4", "assistant", "", { plan: [] }),
      ],
      new Map(),
    );
    expect(rows.map((r) => r.message.id)).toEqual(["1", "2", "3", "4"]);
  });
  it("list signature covers id, length and reactions", () => {
    expect(
      listSignature([
        m("a", "user", "hey", {
          reactions: [
            { by: "u1", emoji: "👍" },
            { by: "u2", emoji: "🎉" },
          ],
        }),
        m("b", "assistant", ""),
      ]),
    ).toBe("a:3:u1👍,u2🎉|b:0:");
  });
});

describe("save as play", () => {
  const m = (
    id: string,
    role: string,
    text: string,
    extra: Partial<ChatMessage> = {},
  ): ChatMessage => ({ id, role, text, ...extra });
  it.each([
    ["failed (service status)", { status: "error" }],
    ["failed (error record)", { error: { message: "boom" } }],
    ["stopped", { status: "stopped", stopped: true }],
    ["still running", { status: "running" }],
    ["with a failed outcome", { journal: { outcome: "failed", summary: "", attempted: 1, succeeded: 0, failed: 1 } }],
  ] as [string, Partial<ChatMessage>][])(
    "skips a later turn that %s and saves the last good one",
    (_name, extra) => {
      const play = buildPlay([
        m("u1", "user", "Summarise the week"),
        m("a1", "assistant", "Here is the weekly summary"),
        m("u2", "user", "Now send it"),
        m("a2", "assistant", "Something went wrong", extra),
      ]);
      expect(play?.name).toBe("Summarise the week");
      expect(play?.description).toBe("Here is the weekly summary");
    },
  );

  it("skips a raw API error reply", () => {
    const play = buildPlay([
      m("u1", "user", "first"),
      m("a1", "assistant", "good answer"),
      m("u2", "user", "second"),
      m("a2", "assistant", '{"error":"upstream","message":"bad gateway"}'),
    ]);
    expect(play?.description).toBe("good answer");
  });

  it("needs a finished exchange", () => {
    expect(buildPlay([])).toBeNull();
    expect(buildPlay([m("1", "assistant", "hello")])).toBeNull();
    expect(
      buildPlay([m("1", "user", "hi"), m("streaming", "assistant", "partial")]),
    ).toBeNull();
    expect(
      buildPlay([m("1", "user", "hi"), m("local-stop-1", "assistant", "x")]),
    ).toBeNull();
  });
  it("builds name, description and the instruction paragraphs", () => {
    const play = buildPlay([
      m("0", "assistant", "Welcome"),
      m(
        "1",
        "user",
        "  Summarise   my unread mail from the finance team every morning please  ",
      ),
      m("2", "assistant", "Here is the digest.", {
        steps: [
          { title: "Read inbox", detail: "42 mails" },
          { kind: "deliver" },
        ],
      }),
    ])!;
    expect(play.name).toBe("Summarise my unread mail from the finance…");
    expect(play.name).toHaveLength(42);
    expect(play.description).toBe("Here is the digest.");
    expect(play.instructions.split("\n\n")).toEqual([
      'When to use: similar requests to: "Summarise   my unread mail from the finance team every morning please"',
      "Required inputs: only what the user provided or a connector already connected. Do not invent source data.",
      "Sequence:",
      "1. Read inbox — 42 mails\n2. deliver",
      "How to validate: the result should match the format of the saved example.",
      "What to return:\nHere is the digest.",
      "Approvals: sending, purchasing, deleting, publishing, or production changes require approval. A reaction or acknowledgement is not approval.",
      "If a source is missing or stale, report the failure instead of using old data.",
    ]);
  });
  it("without steps follows the method of the reply", () => {
    const play = buildPlay([
      m("1", "user", "x"),
      m("2", "assistant", "Reply body"),
    ])!;
    expect(play.instructions).toContain(
      "Sequence:\n\n1. Follow the method that produced:\nReply body",
    );
    expect(shorten("   ", 10)).toBe("Saved workflow");
  });
});

describe("live turn pieces", () => {
  it("tool events: start once, stopped not overwritten by done, sorted", () => {
    let list = applyToolEvent([], { index: 2, name: "b", phase: "start" });
    list = applyToolEvent(list, { index: 1, name: "a", phase: "start" });
    list = applyToolEvent(list, {
      index: 2,
      name: "b",
      phase: "start",
      title: "again",
    });
    expect(list.map((e) => [e.index, e.phase, e.title])).toEqual([
      [1, "running", undefined],
      [2, "running", undefined],
    ]);
    list = applyToolEvent(list, { index: 1, name: "a", phase: "stopped" });
    list = applyToolEvent(list, { index: 1, name: "a", phase: "done" });
    list = applyToolEvent(list, { index: 2, name: "b", phase: "done", ms: 40 });
    expect(list.map((e) => [e.index, e.phase, e.ms])).toEqual([
      [1, "stopped", undefined],
      [2, "done", 40],
    ]);
  });
  it("fallback notice", () => {
    expect(fallbackNotice(["morvex-2.1-pro"], "morvex-2.1-fast", false)).toBe(
      "morvex-2.1-pro did not answer — this reply came from morvex-2.1-fast.",
    );
    expect(fallbackNotice(["a", "b"], undefined, false)).toBe(
      "a, b did not answer — this reply came from a fallback model.",
    );
  });
});

describe("steps and front door", () => {
  it("steps sort by time, untimed last, ties stable", () => {
    const s = sortSteps([
      { id: "x" },
      { id: "b", at: "2026-01-01T00:00:02Z" },
      { id: "a", at: "2026-01-01T00:00:01Z" },
      { id: "c", at: "2026-01-01T00:00:02Z" },
      { id: "bad", at: "nope" },
    ]);
    expect(s.map((x) => x.id)).toEqual(["a", "b", "c", "x", "bad"]);
  });
  it("toggle text, durations and sources", () => {
    expect(
      stepsToggleText(
        [
          { status: "running" },
          { status: "waiting_approval" },
          { status: "error" },
          { status: "done" },
        ],
        false,
      ),
    ).toEqual({
      text: "4 steps · 1 running · 1 pending · 1 failed",
      hasError: true,
    });
    expect(stepsToggleText([{ status: "done" }], false).text).toBe("1 step");
    expect([formatDuration(999), formatDuration(1250)]).toEqual([
      "999ms",
      "1.3s",
    ]);
    const src = collectSources([
      {
        sources: [
          { url: "ftp://x" },
          { url: "https://a" },
          { url: "https://a" },
        ],
      },
      {
        sources: Array.from({ length: 10 }, (_, i) => ({
          url: `http://s${i}`,
        })),
      },
    ]);
    expect(src.map((s) => s.url)).toEqual([
      "https://a",
      ...Array.from({ length: 7 }, (_, i) => `http://s${i}`),
    ]);
  });
  it("suggestions: ideas first, starters de-duplicated, at most 4", () => {
    expect(
      suggestions(
        [{ en: " Draft a status update " }, { en: "" }],
        starterPrompts("chief-of-staff"),
        false,
      ),
    ).toEqual([
      "Draft a status update",
      "Introduce yourself",
      "What's on my plate today?",
    ]);
    expect(greeting(4).en).toBe("Still up");
    expect(greeting(17).en).toBe("Good afternoon");
  });
});
