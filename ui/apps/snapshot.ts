// The connector catalogue built into the app (the service compiles in the same file),
// used until the service's catalogue has loaded.
import type { Connector, Plugin } from "../core/api/generated/contract";
import data from "./connectors.json";

export const SNAPSHOT: readonly Connector[] = data.connectors;
export const SNAPSHOT_REVISION: string = data.revision;

/** The snapshot as plugin entries: sections become categories, built-ins are connected. */
export function snapshotPlugins(): Plugin[] {
  return SNAPSHOT.map((c) => ({
    ...c,
    category: c.section === "featured" ? "Featured" : c.section === "orchestration" ? "Agent Orchestration" : c.category,
    connected: c.transport === "virtual" && c.status === "live",
  }));
}
