import { describe, expect, it } from "vitest";
import type { Plugin } from "../core/api/generated/contract";
import { appsTexts } from "../i18n/apps";
import {
  buildCards,
  buttonLabel,
  cardBadges,
  cardDescription,
  catalogChip,
  connectOutcome,
  connectPlan,
  filterCards,
  groupCards,
  instructionsChanged,
  lastUsedText,
  secretField,
  showsInstructions,
  type Card,
} from "./logic";
import { SNAPSHOT, snapshotPlugins } from "./snapshot";

const t = appsTexts("en");
const zh = appsTexts("zh");
const card = (id: string, over: Partial<Card> = {}): Card => {
  const base = buildCards([], false, { slack: true, x: true }).find((c) => c.id === id);
  if (!base) throw new Error(id);
  return { ...base, ...over };
};

describe("the built-in snapshot", () => {
  it("has 39 apps; sections become categories and only live virtual ones start connected", () => {
    expect(SNAPSHOT).toHaveLength(39);
    const plugins = snapshotPlugins();
    expect(plugins.filter((p) => p.connected).map((p) => p.id).sort()).toEqual(["browser", "cloud", "crm", "files"]);
    expect(plugins.find((p) => p.id === "gmail")?.category).toBe("Featured");
    expect(plugins.find((p) => p.id === "github")?.category).toBe("Agent Orchestration");
    expect(plugins.find((p) => p.id === "jira")?.category).toBe("code");
    expect(plugins.find((p) => p.id === "gcal")?.nameZh).toBe("Google 日历");
  });
});

describe("buildCards", () => {
  const service: Plugin[] = [
    { id: "gmail", name: "Gmail", connected: true, email: "me@example.com", transport: "oauth", realOAuth: true },
    { id: "extra", name: "Extra", transport: "mcp", connected: false },
  ];
  it.each([
    ["catalogue not loaded: the snapshot, overlaid, extras appended", false, service, 40],
    ["loaded but the service list is empty: the snapshot", true, [], 39],
    ["loaded with entries: the service list is the base", true, service, 2],
  ] as const)("%s", (_, loaded, list, count) => {
    const cards = buildCards(list, loaded, null);
    expect(cards).toHaveLength(count);
    if (list.length) {
      const gmail = cards.find((c) => c.id === "gmail")!;
      expect(gmail.connected).toBe(true);
      expect(gmail.email).toBe("me@example.com");
      expect(cards[cards.length - 1].id).toBe("extra");
    }
  });
  it("falls back to the base entry's connection and to the transport for realOAuth", () => {
    const cards = buildCards([{ id: "browser" }], false, null);
    expect(cards.find((c) => c.id === "browser")?.connected).toBe(true);
    expect(cards.find((c) => c.id === "gcal")?.realOAuth).toBe(true);
    expect(cards.find((c) => c.id === "github")?.realOAuth).toBe(false);
  });
  it.each([
    [null, false, false, true],
    [{ slack: true }, true, false, true],
    [{ x: true, slack: false }, false, true, true],
  ])("OAuth keys %j: slack ready %s, x ready %s, others always", (keys, slack, x, others) => {
    const cards = buildCards([], false, keys);
    expect(cards.find((c) => c.id === "slack")?.oauthReady).toBe(slack);
    expect(cards.find((c) => c.id === "x-connector")?.oauthReady).toBe(x);
    expect(cards.find((c) => c.id === "gmail")?.oauthReady).toBe(others);
  });
});

describe("filter and group", () => {
  const cards = buildCards([], false, null);
  it.each([
    ["latin, any case, names", "GMAIL", ["gmail"]],
    ["latin matches descriptions", "pipeline", ["crm"]],
    ["chinese matches Chinese names as typed", "日历", ["gcal"]],
    ["chinese does not match English text", "云端", ["browser", "cloud"]],
    ["blank keeps all", "  ", null],
  ])("%s", (_, q, ids) => {
    const got = filterCards(cards, "marketplace", q).map((c) => c.id);
    if (ids) expect(got).toEqual(ids);
    else expect(got).toHaveLength(39);
  });
  it("groups the marketplace in order and leaves out empty groups", () => {
    const groups = groupCards(cards, "marketplace");
    expect(groups.map((g) => [g.key, g.items.length])).toEqual([["featured", 9], ["orchestration", 3], ["more", 27]]);
    expect(groupCards(filterCards(cards, "marketplace", "jira"), "marketplace").map((g) => g.key)).toEqual(["more"]);
  });
  it("'Yours' is one Installed group of connected apps, or nothing", () => {
    const yours = groupCards(filterCards(cards, "yours", ""), "yours");
    expect(yours).toHaveLength(1);
    expect(yours[0].key).toBe("installed");
    expect(yours[0].items.map((c) => c.id).sort()).toEqual(["browser", "cloud", "crm", "files"]);
    expect(groupCards(filterCards(cards, "yours", "gmail"), "yours")).toEqual([]);
  });
});

describe("a card", () => {
  const keys = (c: Card) => cardBadges(c).map((b) => (b.kind === "text" ? b.key : `state:${b.state}`));
  it.each([
    ["gmail", {}, ["oauth", "live"]],
    ["gcal", {}, ["oauth", "soon"]],
    ["outlook", {}, ["browser", "cloudBrowser"]],
    ["browser", {}, ["live", "builtIn"]],
    ["crm", {}, ["live", "demo"]],
    ["x-connector", { oauthReady: false }, ["oauth", "soon"]],
    ["gmail", { state: "needs_auth" }, ["oauth", "state:needs_auth"]],
    ["github", { hasSecret: true }, ["live", "secretStored"]],
  ] as const)("%s %j has badges %j", (id, over, want) => {
    expect(keys(card(id, over))).toEqual(want);
  });
  it.each([
    ["gmail", {}, "en", "Read, draft, and send after you approve."],
    ["gmail", { email: "a@b.c" }, "en", "Read, draft, and send after you approve. · a@b.c"],
    ["browser", {}, "en", "Agent browser on the cloud computer. · via cloud agent computer"],
    ["slack", { oauthReady: false }, "en", "Post after approval. Webhook or bot token. · enable with server OAuth keys"],
  ] as const)("%s %j description", (id, over, lang, text) => {
    expect(cardDescription(card(id, over), lang, t)).toBe(text);
  });
  it.each([
    ["gmail", {}, t, "Add"],
    ["gmail", {}, zh, "授权"],
    ["outlook", {}, zh, "添加"],
    ["slack", {}, t, "Connect"],
    ["x-connector", { oauthReady: false }, t, "Soon"],
    ["github", { connected: true }, t, "Remove"],
  ] as const)("%s %j button", (id, over, texts, label) => {
    expect(buttonLabel(card(id, over), texts)).toBe(label);
  });
  it("secret fields only for unconnected GitHub, Notion and Slack; no instructions for 'soon'", () => {
    expect(["github", "notion", "slack", "gmail"].map((id) => secretField(card(id)))).toEqual(["github", "notion", "slack", null]);
    expect(secretField(card("github", { connected: true }))).toBeNull();
    expect(showsInstructions(card("gcal"))).toBe(false);
    expect(showsInstructions(card("gmail"))).toBe(true);
    expect(instructionsChanged("  same ", "same")).toBe(false);
    expect(instructionsChanged("new", undefined)).toBe(true);
  });
  it.each([
    [30_000, "just now"],
    [89_000, "1 min ago"],
    [59 * 60_000, "59 min ago"],
    [90 * 60_000, "2 h ago"],
    [47 * 3600_000, "47 h ago"],
  ])("last used %i ms ago: %s", (ago, text) => {
    const now = Date.parse("2026-12-14T12:00:00Z");
    expect(lastUsedText(new Date(now - ago).toISOString(), now, t, "en")).toBe(text);
  });
});

describe("connect and disconnect", () => {
  it.each([
    ["x without keys only alerts", card("x-connector", { oauthReady: false }), "", { kind: "alert", text: t.alerts.x }],
    ["connected disconnects", card("gmail", { connected: true }), "", { kind: "disconnect" }],
    ["slack with text connects with the webhook, keys or not", card("slack", { oauthStartUrl: "/o/slack" }), " https://hooks.slack.com/x ", { kind: "connect", body: { webhook: "https://hooks.slack.com/x" } }],
    ["slack without text goes to OAuth when ready", card("slack", { oauthStartUrl: "/o/slack" }), "", { kind: "navigate", url: "/o/slack" }],
    ["slack without text or OAuth alerts", card("slack", { oauthReady: false }), "", { kind: "alert", text: t.alerts.slack }],
    ["real OAuth with a start address navigates", card("gmail", { realOAuth: true, oauthStartUrl: "/o/g" }), "", { kind: "navigate", url: "/o/g" }],
    ["notion blank does nothing", card("notion"), " ", { kind: "none" }],
    ["notion sends the apiKey", card("notion"), "secret_1", { kind: "connect", body: { apiKey: "secret_1" } }],
    ["github blank alerts", card("github"), "", { kind: "alert", text: t.alerts.github }],
    ["github sends the token and clears the field", card("github"), "ghp_1", { kind: "connect", body: { token: "ghp_1" }, clearSecret: true }],
    ["others connect with {}", card("outlook"), "", { kind: "connect", body: {} }],
  ] as const)("%s", (_, c, secret, plan) => {
    expect(connectPlan(c, secret, t)).toEqual(plan);
  });
  it.each([
    [{ oauth2: true, provider: "google" }, { kind: "oauth2", provider: "google" }],
    [{ oauth2: true }, { kind: "reload" }],
    [{ oauthRequired: true, oauthStartUrl: "/go" }, { kind: "navigate", url: "/go" }],
    [{}, { kind: "reload" }],
    [undefined, { kind: "reload" }],
  ])("connect result %j → %j", (r, outcome) => {
    expect(connectOutcome(r)).toEqual(outcome);
  });
});

describe("catalogue chip", () => {
  const time = (iso: string) => `T(${iso})`;
  it.each([
    [null, null],
    [{ source: "remote", revision: 7, url: "https://c/x.json" }, { text: "Catalog 7 · live", title: "https://c/x.json" }],
    [{ source: "cache", revision: "r2", url: "https://c", error: "HTTP 500", checkedAt: "2026-01-01T00:00:00Z" }, { text: "Catalog r2 · cached · T(2026-01-01T00:00:00Z)", title: "https://c\nHTTP 500" }],
    [{ source: "bundled", revision: "bundled-1" }, { text: "Catalog bundled-1 · bundled", title: "bundled snapshot only" }],
  ])("%j", (info, chip) => {
    expect(catalogChip(info, t, time)).toEqual(chip);
  });
});
