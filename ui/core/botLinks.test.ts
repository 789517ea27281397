import { describe, expect, it } from "vitest";
import { isPresent, linkHref, normaliseLink, readLinks, suggestedLinks } from "./botLinks";

const SITE = "https://example.com";

describe("extra link check", () => {
  it.each([
    ["/bot", "/bot"],
    ["/bot/help?x=1#top", "/bot/help?x=1#top"],
    ["/bot/a b", "/bot/a%20b"],
    ["/bot/./x/../y", "/bot/y"],
    ["/bot/../account", null],
    ["/bot/%2e%2e/account", null],
    ["/botany", null],
    ["/bot?x=1", null],
    ["//example.com/bot", null],
    ["/bot/\\evil", null],
    ["/bot/https://x", null],
    ["/bot/s:/.//x", null],
    // Short as typed, past the limit once encoded.
    ["/bot/" + "é".repeat(90), null],
    ["https://example.com", "https://example.com/"],
    ["HTTPS://Docs.Example.COM./guide", "https://docs.example.com/guide"],
    ["https://example.com:443/a", "https://example.com/a"],
    ["https://example.com:8443/a", "https://example.com:8443/a"],
    ["http://example.com/", null],
    ["https://user:pw@example.com/", null],
    ["https://example.com@evil.com/", null],
    ["https://evil.com/?example.com", null],
    ["https://notexample.com/", null],
    ["https://example.com.evil.com/", null],
    ["https://example.com:99999/", null],
    ["javascript:alert(1)", null],
    ["", null],
    ["/bot/\u0001", null],
    ["/bot/" + "a".repeat(495), "/bot/" + "a".repeat(495)],
    ["/bot/" + "a".repeat(496), null],
  ])("%s → %s", (input, stored) => {
    expect(normaliseLink(input, SITE)).toBe(stored);
  });

  it("needs an https site for site paths", () => {
    expect(normaliseLink("/bot", "http://127.0.0.1:3040")).toBeNull();
  });
});

describe("reading a bot's links", () => {
  it("takes the first 16 entries, drops invalid and repeated ones, and stops at 8", () => {
    const many = Array.from({ length: 20 }, (_, i) => ({ label: `L${i}`, url: `/bot/${i}` }));
    expect(readLinks({ extraLinks: many }, SITE).map((l) => l.label)).toEqual(["L0", "L1", "L2", "L3", "L4", "L5", "L6", "L7"]);
    const mixed = [
      ...Array.from({ length: 10 }, () => ({ label: "bad", url: "http://evil.com" })),
      { label: "A", url: "/bot/a" },
      { label: "A again", url: "/bot/./a" },
      { label: "x".repeat(60), url: "/bot/b" },
      ...Array.from({ length: 3 }, (_, i) => ({ label: "late", url: `/bot/late${i}` })),
      { label: "beyond 16", url: "/bot/z" },
    ];
    const read = readLinks({ extraLinks: mixed }, SITE);
    expect(read.map((l) => l.url)).toEqual(["/bot/a", "/bot/b", "/bot/late0", "/bot/late1", "/bot/late2"]);
    expect(read[1].label).toHaveLength(48);
  });

  it("falls back to the settings' list only when the bot's own is empty", () => {
    const settings = { extraLinks: [{ label: "S", url: "/bot/s" }] };
    expect(readLinks({ extraLinks: [], settings }, SITE)).toEqual([{ label: "S", url: "/bot/s" }]);
    expect(readLinks({ extraLinks: [{ label: "O", url: "/bot/o" }], settings }, SITE)).toEqual([{ label: "O", url: "/bot/o" }]);
  });
});

describe("suggested links and where links open", () => {
  it("offers a suggestion until its address (or with a final slash) is present", () => {
    const [chat] = suggestedLinks(SITE, { chat: "Chat", docs: "文档", account: "账号" }, true);
    expect(chat).toEqual({ label: "Chat", labelZh: "Chat", url: "https://example.com/chat" });
    expect(isPresent([{ label: "x", url: chat.url + "/" }], chat.url)).toBe(true);
    expect(isPresent([{ label: "x", url: chat.url + "/more" }], chat.url)).toBe(false);
  });
  it("prefixes site paths with the site unless the page is served there", () => {
    expect(linkHref("/bot/x", SITE, false)).toBe("https://example.com/bot/x");
    expect(linkHref("/bot/x", SITE, true)).toBe("/bot/x");
    expect(linkHref("https://example.com/a", SITE, false)).toBe("https://example.com/a");
  });
});
