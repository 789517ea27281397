// What the scenario gallery shows: which desks pass the chips and the query, in
// which order, and how each card reads.
import { isReady, PLAYBOOKS, type Playbook } from "./catalogue";
import { searchPlaybooks } from "./search";

export const ALL = "all";

export interface GalleryFilter {
  purpose: string;
  pillar: string;
  query: string;
  highlight?: string | null;
}

/** The query length from which the scored search decides the order. */
const RANKED_FROM = 3;
const RANK_LIMIT = 8;

function plainText(p: Playbook): string {
  return [p.title, p.titleZh, p.summary, p.summaryZh, p.botName, p.botNameZh].join(" ").toLowerCase();
}

// The built-in desks' plain texts, lower-cased once.
const BUILT_IN_TEXTS = new Map(PLAYBOOKS.map((p) => [p, plainText(p)]));

function group(p: Playbook, highlight: string | null | undefined): number {
  if (p.id === highlight) return 0;
  if (p.status === "wont_do") return 3;
  return p.featured ? 1 : 2;
}

export function galleryEntries(f: GalleryFilter, list: readonly Playbook[] = PLAYBOOKS): Playbook[] {
  const passes = (p: Playbook) =>
    (f.purpose === ALL || p.purpose === f.purpose) && (f.pillar === ALL || p.pillar === f.pillar);
  const q = f.query.trim();
  const ranked =
    q.length >= RANKED_FROM
      ? searchPlaybooks(q, { limit: RANK_LIMIT, within: list.filter(passes) }).map((h) => h.playbook.id)
      : [];
  const lower = q.toLowerCase();
  const shown = list.filter(
    (p) =>
      p.id === f.highlight ||
      (passes(p) && (!q || ranked.includes(p.id) || (BUILT_IN_TEXTS.get(p) ?? plainText(p)).includes(lower))),
  );
  const index = new Map(list.map((p, i) => [p.id, i]));
  const pos = (p: Playbook) => index.get(p.id) ?? 0;
  if (ranked.length > 0) {
    const rank = (p: Playbook) => {
      const r = ranked.indexOf(p.id);
      return r < 0 ? ranked.length : r;
    };
    return shown.sort((a, b) => rank(a) - rank(b) || pos(a) - pos(b));
  }
  return shown.sort((a, b) => group(a, f.highlight) - group(b, f.highlight) || pos(a) - pos(b));
}

export type Badge = "wont" | "ready" | "connect";
export type PrimaryLabel = "notOffered" | "hiring" | "start" | "hireAnyway";

export interface CardView {
  badge: Badge;
  /** The card's text: the reason for a desk we won't do, else the summary. */
  text: { en: string; zh: string };
  meta: { connectors: string; approval: boolean; featured: boolean };
  primary: { label: PrimaryLabel; disabled: boolean };
  /** "Connect" is offered (the desk lacks a connector). */
  connect: boolean;
}

export function cardView(
  p: Playbook,
  o: { connected: ReadonlySet<string>; hiringId: string | null; canHire: boolean },
): CardView {
  const wont = p.status === "wont_do";
  const ready = isReady(p, o.connected);
  const hiring = o.hiringId === p.id;
  return {
    badge: wont ? "wont" : ready ? "ready" : "connect",
    text: wont
      ? { en: p.wontDoReason || p.summary, zh: p.wontDoReasonZh || p.summaryZh }
      : { en: p.summary, zh: p.summaryZh },
    meta: {
      connectors: p.connectors.join(" · "),
      approval: !wont && p.approval !== "none",
      featured: !!p.featured,
    },
    primary: wont
      ? { label: "notOffered", disabled: true }
      : { label: hiring ? "hiring" : ready ? "start" : "hireAnyway", disabled: hiring || !o.canHire },
    connect: !wont && !ready,
  };
}

/** The purpose the gallery opens on: the stored one when it is a purpose, else all. */
export function initialPurpose(stored: string | null | undefined, purposes: readonly string[]): string {
  return stored && purposes.includes(stored) ? stored : ALL;
}

export type Resolution =
  | { action: "hire"; playbook: Playbook }
  | { action: "show"; purpose?: string; highlight?: string };

/** A desk asked for by id (the page address, a welcome job): a known desk is hired at
 * once; one we won't do, or any desk for someone who may not hire, is shown marked
 * among its purpose; an unknown id just opens the gallery. */
export function resolveDesk(id: string, canHire: boolean, list: readonly Playbook[] = PLAYBOOKS): Resolution {
  const p = list.find((x) => x.id === id);
  if (!p) return { action: "show" };
  if (p.status === "wont_do" || !canHire) return { action: "show", purpose: p.purpose, highlight: p.id };
  return { action: "hire", playbook: p };
}
