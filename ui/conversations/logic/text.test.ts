import { describe, expect, it } from "vitest";
import { cleanMessageText } from "./cleanText";
import { closeOpenBlocks, collapsedHead, isLongText } from "./collapse";
import { filterUrl } from "./urlFilter";
import { looksLikeRawApiError, rawApiErrorSummary } from "./rawApiError";

describe("message text cleaning", () => {
  it.each([
    [
      "only a plan heading and a tool-call block",
      'Plan:\n<|tool_call_start|>\n{"a":1}\n<|tool_call_end|>',
      "",
    ],
    [
      "markers with white space and any case",
      "a < | TOOL_CALL_START | > x <|tool_call_end |> b",
      "a  b",
    ],
    ["a leftover single marker", "done <|tool_call_end|>", "done"],
    [
      "a local-computer request block (the card shows it)",
      'Looking:\n\n[[LOCAL_REQUEST]]{"op":"list_dir","path":"~"}[[/LOCAL_REQUEST]]',
      "Looking:",
    ],
    [
      "headings of every form",
      "## Next steps：\nSteps\n  计划:\n执行计划\nkeep",
      "keep",
    ],
    [
      "a heading with more text stays",
      "Plan: book a flight",
      "Plan: book a flight",
    ],
    [
      "ask-user lines",
      "- Ask the user to confirm\n2) ask user to pay\nok",
      "ok",
    ],
    [
      "delegation lines",
      "• 交给: 小王\n协调给 A\n协调会议\nok",
      "协调会议\nok",
    ],
    [
      "rules heading lines",
      "我的原则：\n助理的工作方式\n我的原则很多\nok",
      "我的原则很多\nok",
    ],
    [
      "what-to-do lines",
      "现在想做点什么？\n要做什么\n想做什么呢\nok",
      "想做什么呢\nok",
    ],
    ["this-round lines", "本轮计划：x\n本次思考: y\nok", "ok"],
    ["line endings and blank runs", "a  \r\nb\t\r\r\r\rc  ", "a\nb\n\nc"],
  ])("%s", (_label, input, expected) => {
    expect(cleanMessageText(input)).toBe(expected);
  });
});

describe("collapse boundary", () => {
  const line = (n: number) => "x".repeat(n);
  it("280 characters on 4 lines stay whole; 281 fold", () => {
    const exact = [line(70), line(70), line(70), line(67)].join("\n");
    expect(exact.length).toBe(280);
    expect(isLongText(exact)).toBe(false);
    expect(collapsedHead(exact)).toBeNull();
    const over = exact + "y";
    expect(isLongText(over)).toBe(true);
    expect(collapsedHead(over)).toBe(exact);
  });
  it("a fifth line folds to the first four", () => {
    expect(collapsedHead("a\nb\nc\nd  \ne")).toBe("a\nb\nc\nd");
  });
  it("cuts at 280 and backs up to a space after character 196", () => {
    const words = "word ".repeat(80).trim();
    const head = collapsedHead(words)!;
    expect(head.length).toBeLessThanOrEqual(280);
    expect(head.endsWith("word")).toBe(true);
    const early = "a".repeat(100) + " " + "b".repeat(300);
    expect(collapsedHead(early)!.length).toBe(280);
  });
});

describe("folded heads", () => {
  it.each([
    ["text\n```py\nx = 1", "text\n```py\nx = 1\n```"],
    ["a\n$$\nx^2", "a\n$$\nx^2\n$$"],
    ["```\ncode\n```\nmore", "```\ncode\n```\nmore"],
    ["$$x$$ and", "$$x$$ and"],
  ])("%j", (head, drawn) => expect(closeOpenBlocks(head)).toBe(drawn));
});

describe("URL filter", () => {
  it.each([
    ["ftp://host/file", ""],
    ["mailto:a@b.c", "mailto:a@b.c"],
    ["  https://x.org/a  ", "https://x.org/a"],
    ["HTTP://X.ORG", "HTTP://X.ORG"],
    ["javascript:alert(1)", ""],
    ["JaVaScRiPt:alert(1)", ""],
    ["data:text/html,<b>", ""],
    ["vbscript:x", ""],
    ["irc://chat", ""],
    ["#section", "#section"],
    ["/v1/media/m_" + "a".repeat(15), ""],
    ["/v1/media/m_" + "a".repeat(16), "/v1/media/m_" + "a".repeat(16)],
    ["/v1/media/m_" + "a_-9".repeat(10), "/v1/media/m_" + "a_-9".repeat(10)],
    ["/v1/media/m_" + "a".repeat(41), ""],
    ["/v1/media/m_" + "a".repeat(16) + "/../x", ""],
    ["relative/path", ""],
    ["//evil.example/x", ""],
    ["a/b:c", ""],
  ])("%s → %s", (input, expected) => {
    expect(filterUrl(input)).toBe(expected);
  });
});

describe("raw API error text", () => {
  it.each([
    ['{"error":"rate_limited"}', true],
    ['  [{"errors":[1]}]', true],
    ['{"message":"boom","code":42}', true],
    ['{"status":"ok","message":"fine"}', false],
    ['{"status":"Completed","code":1}', false],
    ['{"status":"failed"}', true],
    ["The error was mine", false],
    ['{"name":"x"}', false],
  ])("%s → %s", (text, expected) => {
    expect(looksLikeRawApiError(text)).toBe(expected);
  });
  it("summary picks error, then detail, then message, and cuts at 160", () => {
    expect(rawApiErrorSummary('{"detail":"d","message":"m"}')).toBe("d");
    expect(rawApiErrorSummary('{"error":{"message":"inner"}}')).toBe("inner");
    expect(rawApiErrorSummary('{"error":{"code":1}}')).toBe('{"code":1}');
    const long = rawApiErrorSummary(JSON.stringify({ error: "e".repeat(300) }));
    expect(long.length).toBe(160);
    expect(long.endsWith("…")).toBe(true);
  });
});
