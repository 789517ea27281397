// A bot's extra links: which addresses are accepted (the workspace site's own https
// pages), how they are stored, and how a bot's list is read for the header.
import type { ExtraLink } from "./api/records";

export const MAX_LINKS = 8;
const MAX_READ = 16;
const MAX_LABEL = 48;
const MAX_URL = 500;

const chars = (s: string) => Array.from(s).length;
const cut = (s: string, n: number) => Array.from(s).slice(0, n).join("");

function encode(s: string, extra: string): string {
  let out = "";
  for (const byte of new TextEncoder().encode(s)) {
    const ch = String.fromCharCode(byte);
    const plain = byte > 0x20 && byte < 0x7f && !`"<>${extra}`.includes(ch);
    out += plain ? ch : "%" + byte.toString(16).toUpperCase().padStart(2, "0");
  }
  return out;
}

/** "/a/./b/../c" → "/a/c"; "%2e" counts as a dot, as browsers read it. */
function withoutDotSegments(path: string): string {
  const segs = path.slice(1).split("/");
  const out: string[] = [];
  segs.forEach((seg, i) => {
    const l = seg.toLowerCase();
    const last = i === segs.length - 1;
    if (["..", ".%2e", "%2e.", "%2e%2e"].includes(l)) {
      out.pop();
      if (last) out.push("");
    } else if (l === "." || l === "%2e") {
      if (last) out.push("");
    } else out.push(seg);
  });
  return out.length ? "/" + out.join("/") : "/";
}

function splitRest(rest: string): string {
  let s = rest;
  let fragment = "";
  let query = "";
  const hash = s.indexOf("#");
  if (hash >= 0) {
    fragment = "#" + encode(s.slice(hash + 1), "`");
    s = s.slice(0, hash);
  }
  const q = s.indexOf("?");
  if (q >= 0) {
    query = "?" + encode(s.slice(q + 1), "#'");
    s = s.slice(0, q);
  }
  return withoutDotSegments(encode(s || "/", "#?`{}")) + query + fragment;
}

interface Site {
  https: boolean;
  host: string;
}

function siteOf(origin: string): Site {
  const m = /^([a-z]+):\/\/([^/:]+)/i.exec(origin);
  if (!m) return { https: false, host: "" };
  return { https: m[1].toLowerCase() === "https", host: m[2].toLowerCase().replace(/\.$/, "") };
}

function sitePath(text: string, site: Site): string | null {
  if (text !== "/bot" && !text.startsWith("/bot/")) return null;
  if (text.includes("://") || text.startsWith("//") || !site.https || !site.host) return null;
  const stored = splitRest(text);
  const path = stored.split(/[?#]/)[0];
  // Removing dot segments can join what was apart ("s:/./" becomes "s://"); the stored
  // form must pass the same checks, so it is accepted again unchanged.
  if (path.includes("://")) return null;
  return path === "/bot" || path.startsWith("/bot/") ? stored : null;
}

function absolute(text: string, site: Site): string | null {
  if (!text.toLowerCase().startsWith("https://") || !site.host) return null;
  let rest = text.slice(8);
  const end = rest.search(/[/?#]/);
  const authority = end < 0 ? rest : rest.slice(0, end);
  rest = end < 0 ? "" : rest.slice(end);
  if (authority.includes("@")) return null;
  let host = authority;
  let port = "";
  const colon = authority.lastIndexOf(":");
  if (colon >= 0) {
    host = authority.slice(0, colon);
    port = authority.slice(colon + 1);
    if (!/^\d{0,5}$/.test(port) || (port && Number(port) > 65535)) return null;
    port = port.replace(/^0+(?=\d)/, "");
    if (port === "443") port = "";
  }
  host = host.toLowerCase().replace(/\.$/, "");
  if (!/^[a-z0-9.-]+$/.test(host) || host.startsWith(".") || host.includes("..")) return null;
  if (host !== site.host && !host.endsWith("." + site.host)) return null;
  return "https://" + host + (port ? ":" + port : "") + splitRest(rest);
}

/** The stored form of an address, or null when it is not an accepted link. */
export function normaliseLink(raw: string, origin: string): string | null {
  const text = raw.trim();
  if (!text || chars(text) > MAX_URL) return null;
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f\\]/.test(text)) return null;
  const site = siteOf(origin);
  const stored = text.startsWith("/") ? sitePath(text, site) : absolute(text, site);
  // The limit holds for the stored form too (encoding makes it longer), so what was
  // stored is accepted again when the bot is saved.
  return stored !== null && stored.length > MAX_URL ? null : stored;
}

/**
 * The links a bot shows: its own list, or its settings' list when that is empty;
 * the first 16 entries, invalid ones and repeated addresses dropped, at most 8,
 * labels cut to 48 characters.
 */
export function readLinks(
  bot: { extraLinks?: ExtraLink[]; settings?: { extraLinks?: ExtraLink[] } },
  origin: string,
): ExtraLink[] {
  const own = Array.isArray(bot.extraLinks) ? bot.extraLinks : [];
  const source = own.length ? own : Array.isArray(bot.settings?.extraLinks) ? bot.settings.extraLinks : [];
  const out: ExtraLink[] = [];
  for (const link of source.slice(0, MAX_READ)) {
    if (out.length === MAX_LINKS) break;
    if (!link || typeof link.url !== "string" || typeof link.label !== "string") continue;
    const url = normaliseLink(link.url, origin);
    const label = cut(link.label.trim(), MAX_LABEL);
    if (!url || !label || out.some((l) => l.url === url)) continue;
    const kept: ExtraLink = { label, url };
    if (typeof link.labelZh === "string" && link.labelZh.trim()) kept.labelZh = cut(link.labelZh.trim(), MAX_LABEL);
    out.push(kept);
  }
  return out;
}

/** The three service pages offered as links. */
export function suggestedLinks(
  origin: string,
  texts: { chat: string; docs: string; account: string },
  zh: boolean,
): ExtraLink[] {
  const make = (key: "chat" | "docs" | "account", path: string, en: string): ExtraLink => ({
    label: en,
    ...(zh ? { labelZh: texts[key] } : {}),
    url: origin + path,
  });
  return [make("chat", "/chat", "Chat"), make("docs", "/bot", "Docs"), make("account", "/account", "Account")];
}

/** A suggestion counts as present when a link has its address, with or without a final "/". */
export function isPresent(links: readonly ExtraLink[], url: string): boolean {
  return links.some((l) => l.url === url || l.url === url + "/");
}

/** Where a link opens: site paths on the service's web origin, unless the page is already there. */
export function linkHref(url: string, origin: string, onServiceSite: boolean): string {
  return url.startsWith("/") && !onServiceSite ? origin + url : url;
}

export function validLabel(label: string): boolean {
  const l = label.trim();
  return l.length > 0 && chars(l) <= MAX_LABEL;
}
