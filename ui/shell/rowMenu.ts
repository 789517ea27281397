// The row menu of a roster entry: which items it offers, in order.
import type { StaffBot } from "../core/api/records";
import { isCoordinator, isRoomId } from "./roster";

export type RowItem =
  | "pin"
  | "unread"
  | "duplicate"
  | "copy"
  | "edit"
  | "computer"
  | "hide"
  | "delete";

export interface RowMenuContext {
  owner: boolean;
  /** The bot editor is registered. */
  canEdit: boolean;
  /** The full-window computer viewer is registered. */
  canOpenComputer?: boolean;
}

/** Owner-only items are missing for guests; the coordinator can't be deleted. */
export function rowItems(bot: StaffBot, ctx: RowMenuContext): RowItem[] {
  // Rooms are not bots: they can't be duplicated or opened in the bot editor.
  const room = isRoomId(bot.id);
  const items: RowItem[] = ["pin", "unread"];
  if (ctx.owner && !room) items.push("duplicate");
  items.push("copy");
  if (ctx.owner && ctx.canEdit && !room) items.push("edit");
  if (ctx.canOpenComputer && !room) items.push("computer");
  items.push("hide");
  if (ctx.owner && !isCoordinator(bot)) items.push("delete");
  return items;
}

/** The selection after deleting `removed`: the first remaining entry, or none. */
export function selectionAfterDelete(
  roster: readonly { id: string }[],
  removed: string,
  selectedId: string,
): string {
  if (removed !== selectedId) return selectedId;
  return roster.find((e) => e.id !== removed)?.id ?? "";
}
