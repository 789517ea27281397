// Rooms' rules: who may be a member, the dialog's choices, and the organisation chart's lines.
import type { StaffBot } from "../core/api/records";

const isRoom = (id: string) => id.startsWith("room-") || id.startsWith("grp-");

/** Roster staff that can join a room: not rooms, not hidden. */
export function eligibleMembers(roster: readonly StaffBot[]): StaffBot[] {
  return roster.filter((b) => !isRoom(b.id) && b.kind !== "group" && !b.hidden);
}

export const initialMembers = (staff: readonly StaffBot[]): string[] => staff.slice(0, 3).map((b) => b.id);

/** Ticking adds at the end (selection order is kept); unticking removes. */
export function toggleMember(selected: readonly string[], id: string): string[] {
  return selected.includes(id) ? selected.filter((x) => x !== id) : [...selected, id];
}

export function canCreateRoom(name: string, members: readonly string[]): boolean {
  return name.trim().length > 0 && members.length >= 2;
}

export interface OrgEdge {
  key: string;
  from: string;
  to: string;
}

/**
 * Lines of the chart: one per (room, member) where the member is a known staff bot and
 * not the room itself, each pair once; then one per unordered pair of different ids of
 * the recent message pairs given.
 */
export function orgEdges(
  rooms: readonly { id: string; memberIds?: string[] }[],
  botIds: ReadonlySet<string>,
  pairs: readonly { a: string; b: string }[] = [],
): OrgEdge[] {
  const out: OrgEdge[] = [];
  const seen = new Set<string>();
  const add = (key: string, from: string, to: string) => {
    if (seen.has(key)) return;
    seen.add(key);
    out.push({ key, from, to });
  };
  for (const room of rooms) {
    for (const id of room.memberIds ?? []) {
      if (id !== room.id && botIds.has(id)) add(`member::${room.id}::${id}`, room.id, id);
    }
  }
  for (const { a, b } of pairs) {
    if (!a || !b || a === b) continue;
    const [lo, hi] = a < b ? [a, b] : [b, a];
    add(`msg::${lo}::${hi}`, lo, hi);
  }
  return out;
}
