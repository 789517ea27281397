// Which threads the sidebar lists as side chats, and the sidebar search over them.
import type { ChatThread } from "./api";

/** Threads that are neither archived nor the bot's main thread. */
export function sideChatsOf(list: readonly ChatThread[]): ChatThread[] {
  return list.filter((th) => !th.archived && !th.isDefault && th.id !== "main");
}

/** Side chats whose title or preview contains the trimmed query (any case). */
export function matchSideChats(
  list: readonly ChatThread[],
  query: string,
): ChatThread[] {
  const q = query.trim().toLowerCase();
  if (!q) return [...list];
  return list.filter((th) =>
    `${th.title ?? ""} ${th.preview ?? ""}`.toLowerCase().includes(q),
  );
}
