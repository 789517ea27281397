// The Apps dialog's rules: the card list (service entries over the built-in snapshot),
// search and grouping, badges and texts of a card, what a click does, the catalogue chip.
import type { ConnectorCatalogInfo, Plugin } from "../core/api/generated/contract";
import type { AppsTexts } from "../i18n/apps";
import type { Lang } from "../i18n/index";
import { snapshotPlugins } from "./snapshot";

export type Card = Plugin & { oauthReady: boolean };
export type Tab = "marketplace" | "yours" | "extensions" | "signin" | "features";
export type GroupKey = "featured" | "orchestration" | "more" | "installed";
export type OAuthKeys = Record<string, boolean> | null | undefined;

function oauthReady(id: string, keys: OAuthKeys): boolean {
  if (id === "slack") return keys?.slack === true;
  if (id === "x-connector") return keys?.x === true;
  return true;
}

/** Service entries when the catalogue loaded and they exist, else the snapshot, each
 * overlaid with the service's live fields; service entries the base lacks come last. */
export function buildCards(service: readonly Plugin[], catalogLoaded: boolean, keys: OAuthKeys): Card[] {
  const base = catalogLoaded && service.length > 0 ? [...service] : snapshotPlugins();
  const byId = new Map(service.map((p) => [p.id, p]));
  const cards: Card[] = base.map((b) => {
    const s = byId.get(b.id);
    return {
      ...b,
      connected: s?.connected ?? b.connected ?? false,
      realOAuth: s?.realOAuth ?? b.transport === "oauth",
      oauthStartUrl: s?.oauthStartUrl ?? b.oauthStartUrl,
      email: s?.email ?? b.email,
      state: s?.state ?? b.state,
      stateDetail: s?.stateDetail ?? b.stateDetail,
      lastUsedAt: s?.lastUsedAt ?? b.lastUsedAt,
      hasSecret: s?.hasSecret ?? b.hasSecret,
      oauthReady: oauthReady(b.id, keys),
    };
  });
  const known = new Set(base.map((b) => b.id));
  for (const s of service) if (!known.has(s.id)) cards.push({ ...s, oauthReady: oauthReady(s.id, keys) });
  return cards;
}

/** "Yours" keeps connected entries; a search matches names and descriptions regardless
 * of case, and Chinese names as typed. */
export function filterCards(cards: readonly Card[], tab: Tab, query: string): Card[] {
  const shown = tab === "yours" ? cards.filter((c) => c.connected) : [...cards];
  if (query.trim() === "") return shown;
  const lower = query.toLowerCase();
  return shown.filter(
    (c) =>
      (c.name ?? "").toLowerCase().includes(lower) ||
      (c.description ?? "").toLowerCase().includes(lower) ||
      (c.nameZh ?? "").includes(query),
  );
}

export function groupCards(cards: readonly Card[], tab: Tab): { key: GroupKey; items: Card[] }[] {
  if (tab === "yours") return cards.length ? [{ key: "installed", items: [...cards] }] : [];
  const groups: Record<"featured" | "orchestration" | "more", Card[]> = { featured: [], orchestration: [], more: [] };
  for (const c of cards) {
    if (c.section === "featured" || c.category === "Featured") groups.featured.push(c);
    else if (c.section === "orchestration" || c.category === "Agent Orchestration") groups.orchestration.push(c);
    else groups.more.push(c);
  }
  return (["featured", "orchestration", "more"] as const)
    .filter((k) => groups[k].length > 0)
    .map((k) => ({ key: k, items: groups[k] }));
}

export type Badge =
  | { kind: "text"; key: keyof AppsTexts["badges"]; tone: "info" | "ok" | "warn" | "muted" }
  | { kind: "state"; state: string; detail?: string };

export function cardBadges(c: Card): Badge[] {
  const out: Badge[] = [];
  const transport = { oauth: "oauth", mcp: "mcp", browser: "browser" } as const;
  const tb = transport[c.transport as keyof typeof transport];
  if (tb) out.push({ kind: "text", key: tb, tone: "muted" });
  if (c.state) out.push({ kind: "state", state: c.state, detail: c.stateDetail });
  else if (c.status === "live") out.push({ kind: "text", key: "live", tone: "ok" });
  else if (c.status === "soon") out.push({ kind: "text", key: "soon", tone: "warn" });
  else if (c.status === "browser_fallback") out.push({ kind: "text", key: "cloudBrowser", tone: "info" });
  const soonShown = out.some((b) => b.kind === "text" && b.key === "soon");
  if (c.id === "x-connector" && !c.oauthReady && !soonShown) out.push({ kind: "text", key: "soon", tone: "warn" });
  if (c.id === "crm") out.push({ kind: "text", key: "demo", tone: "info" });
  else if (c.transport === "virtual" || c.id === "browser") out.push({ kind: "text", key: "builtIn", tone: "info" });
  if (c.hasSecret) out.push({ kind: "text", key: "secretStored", tone: "ok" });
  return out;
}

export function cardName(c: Plugin, lang: Lang): string {
  return (lang === "zh" ? c.nameZh : undefined) || c.name || c.id;
}

export function cardDescription(c: Card, lang: Lang, t: AppsTexts): string {
  let text = (lang === "zh" ? c.descriptionZh : undefined) || c.description || "";
  if (c.email) text += " · " + c.email;
  if (c.id === "browser") text += t.suffix.viaCloud;
  if (c.id === "crm") text += t.suffix.crm;
  if (!c.oauthReady) text += t.suffix.needsKeys;
  return text;
}

export type SecretKind = "github" | "notion" | "slack";

/** The secret field a card shows, when it is not connected and takes one. */
export function secretField(c: Card): SecretKind | null {
  if (c.connected) return null;
  return c.id === "github" || c.id === "notion" || c.id === "slack" ? c.id : null;
}

export function buttonLabel(c: Card, t: AppsTexts): string {
  if (c.connected) return t.buttons.remove;
  if (c.id === "x-connector" && !c.oauthReady) return t.buttons.soon;
  if (c.id === "slack") return t.buttons.connect;
  return c.transport === "oauth" ? t.buttons.authorize : t.buttons.add;
}

export function showsInstructions(c: Card): boolean {
  return c.status !== "soon";
}

/** Save is offered when the trimmed text differs from the stored one. */
export function instructionsChanged(text: string, stored: string | undefined): boolean {
  return text.trim() !== (stored ?? "").trim();
}

export function lastUsedText(iso: string, now: number, t: AppsTexts, lang: Lang): string {
  const at = Date.parse(iso);
  if (Number.isNaN(at)) return "";
  const s = Math.max(0, (now - at) / 1000);
  if (s < 60) return t.ages.now;
  if (s < 3600) return t.ages.minutes.replace("{m}", String(Math.round(s / 60)));
  if (s < 48 * 3600) return t.ages.hours.replace("{h}", String(Math.round(s / 3600)));
  return new Date(at).toLocaleDateString(lang);
}

export type ConnectBody = { webhook?: string; apiKey?: string; token?: string };
export type Plan =
  | { kind: "alert"; text: string }
  | { kind: "disconnect" }
  | { kind: "navigate"; url: string }
  | { kind: "connect"; body: ConnectBody; clearSecret?: boolean }
  | { kind: "none" };

/** What a click on a card's button does, given the text in its secret field. */
export function connectPlan(c: Card, secret: string, t: AppsTexts): Plan {
  const typed = secret.trim();
  if (c.id === "x-connector" && !c.oauthReady && !c.connected) return { kind: "alert", text: t.alerts.x };
  if (c.connected) return { kind: "disconnect" };
  if (c.id === "slack") {
    if (typed) return { kind: "connect", body: { webhook: typed } };
    if (c.oauthReady && c.oauthStartUrl) return { kind: "navigate", url: c.oauthStartUrl };
    return { kind: "alert", text: t.alerts.slack };
  }
  if (c.realOAuth && c.oauthStartUrl && c.oauthReady !== false) return { kind: "navigate", url: c.oauthStartUrl };
  if (c.id === "notion") return typed ? { kind: "connect", body: { apiKey: typed } } : { kind: "none" };
  if (c.id === "github") {
    return typed ? { kind: "connect", body: { token: typed }, clearSecret: true } : { kind: "alert", text: t.alerts.github };
  }
  return { kind: "connect", body: {} };
}

export type Outcome = { kind: "oauth2"; provider: string } | { kind: "navigate"; url: string } | { kind: "reload" };

export function connectOutcome(r: { oauth2?: boolean; provider?: string; oauthRequired?: boolean; oauthStartUrl?: string } | undefined): Outcome {
  if (r?.oauth2 && r.provider) return { kind: "oauth2", provider: r.provider };
  if (r?.oauthRequired && r.oauthStartUrl) return { kind: "navigate", url: r.oauthStartUrl };
  return { kind: "reload" };
}

/** The catalogue chip's text and tooltip; null without catalogue information. */
export function catalogChip(
  info: ConnectorCatalogInfo | null | undefined,
  t: AppsTexts,
  localTime: (iso: string) => string,
): { text: string; title: string } | null {
  if (!info) return null;
  const pattern = info.source === "remote" ? t.chip.remote : info.source === "cache" ? t.chip.cache : t.chip.bundled;
  let text = pattern.replace("{revision}", String(info.revision ?? ""));
  if (info.checkedAt) text += " · " + localTime(info.checkedAt);
  const title = (info.url || t.chip.bundledOnly) + (info.error ? "\n" + info.error : "");
  return { text, title };
}
