// The built-in playbook catalogue (the service holds the same file), its purposes
// and desk families, lookup by id and a desk's readiness in this workspace.
import data from "../../contract/playbooks.json";
import type { Playbook } from "../core/api/records";

/** A desk as the catalogue file (and the service) describe it. */
export type { Playbook };

export const PURPOSES = ["sales", "research", "ops", "coding", "support", "people", "finance", "life"] as const;
export type Purpose = (typeof PURPOSES)[number];

export const PILLARS = [
  "sales",
  "marketing",
  "success",
  "hr",
  "engineering",
  "personal",
  "life",
  "finance",
  "travel",
] as const;

/** Connectors every workspace has without connecting anything. */
export const BUILT_IN_CONNECTORS: readonly string[] = ["browser", "files", "cloud"];

/** How many leading featured desks keep their own skill text. */
const OWN_TEXT_COUNT = 12;
const PLAN_TAIL = " First turn is Plan: list steps on Morvex OS, then wait.";
const OPERATE_HEAD =
  "Operate Morvex OS: os_screenshot, desktop_open (chat/chromium/terminal/files), os_click/os_type/os_key. ";

/** A desk's skill text as the catalogue carries it: every desk past the leading
 * featured ones learns to plan first and to work on the bot's computer. */
export function withComputerSteps(text: string): string {
  let out = text;
  if (!out.includes("Plan")) out += PLAN_TAIL;
  if (!out.startsWith("Operate")) out = OPERATE_HEAD + out;
  return out;
}

export function buildCatalogue(raw: readonly Playbook[]): Playbook[] {
  return raw.map((p, i) =>
    i < OWN_TEXT_COUNT && p.featured ? p : { ...p, skillInstructions: withComputerSteps(p.skillInstructions) },
  );
}

export const PLAYBOOKS: readonly Playbook[] = buildCatalogue((data as { playbooks: Playbook[] }).playbooks);

export function findPlaybook(id: string, list: readonly Playbook[] = PLAYBOOKS): Playbook | undefined {
  return list.find((p) => p.id === id);
}

export function isPurpose(value: string | null | undefined): value is Purpose {
  return !!value && (PURPOSES as readonly string[]).includes(value);
}

/** Ids of the connected plugins (a plugin counts when the service says `connected`). */
export function connectedIds(plugins: readonly unknown[]): Set<string> {
  const out = new Set<string>();
  for (const p of plugins) {
    const rec = p as { id?: unknown; connected?: unknown } | null;
    if (rec && typeof rec.id === "string" && rec.connected === true) out.add(rec.id);
  }
  return out;
}

/** Connectors the desk needs that this workspace lacks; none for a desk we won't do. */
export function missingConnectors(p: Playbook, connected: ReadonlySet<string>): string[] {
  if (p.status === "wont_do") return [];
  return p.connectors.filter((c) => !BUILT_IN_CONNECTORS.includes(c) && !connected.has(c));
}

export function isReady(p: Playbook, connected: ReadonlySet<string>): boolean {
  return p.status !== "wont_do" && missingConnectors(p, connected).length === 0;
}

export interface CatalogueStats {
  total: number;
  ready: number;
  needsConnector: number;
  wontDo: number;
  featured: number;
}

export function catalogueStats(list: readonly Playbook[] = PLAYBOOKS): CatalogueStats {
  const count = (f: (p: Playbook) => boolean) => list.filter(f).length;
  return {
    total: list.length,
    ready: count((p) => p.status === "ready"),
    needsConnector: count((p) => p.status === "needs_connector"),
    wontDo: count((p) => p.status === "wont_do"),
    featured: count((p) => !!p.featured),
  };
}
