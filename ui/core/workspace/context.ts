// What the workspace frame shares with the views inside it (conversation column,
// computer pane, panels): the roster and the selection, the side chat in use, the
// pending approvals and unread counts it keeps fresh, and the panel opener. The
// shell fills it; features read it with useWorkspace() and never import the shell.
import { createContext, useContext, type ReactNode } from "react";
import type { NotificationCounts, RoomRecord, StaffBot } from "../api/records";
import type { WorkModeName } from "../events";

/** An approval waiting for the user, as the service lists it. */
export interface PendingApproval {
  id: string;
  botId?: string;
  threadId?: string;
  roomId?: string;
  [field: string]: unknown;
}

/** Unread notification counts as the service sends them; `byThread` is keyed
 * "{botId}:{threadId}". */
export type UnreadCounts = NotificationCounts;

export interface WorkspaceState {
  /** Bots (not rooms) in the service's order, then the rooms. */
  roster: (StaffBot | RoomRecord)[];
  /** The selected entry ("" with an empty roster). */
  selectedId: string;
  /** The side chat in use for the selection ("main" for the main thread). */
  threadId: string;
  select(id: string): void;
  /** Switch the selection's side chat (from the sidebar or a notification). */
  switchThread(threadId: string): void;
  /** Every pending approval of the workspace. */
  approvals: PendingApproval[];
  /** The pending approvals of one bot or room. */
  approvalsFor(id: string): PendingApproval[];
  /** Unread notification counts; null until the first poll answered. */
  counts: UnreadCounts | null;
  markThreadRead(botId: string, threadId: string): void;
  /** Read the pending approvals again now (after a decision or a turn). */
  refreshApprovals(): void;
  /** Read the roster again now (after a turn changed a preview, an edit…). */
  refreshRoster(): void;
  /** Open a registered panel; false when no panel of that name is registered. */
  openPanel(name: string, arg?: string): boolean;
  hasPanel(name: string): boolean;
  /** Open the computer pane (and the full-window computer when registered). */
  openComputer(): void;
  /** Show the computer pane only. */
  openPane(): void;
  /** Whether the computer pane is shown, and its switch. */
  paneOpen: boolean;
  togglePane(): void;
  /** The work mode last chosen in a bot's composer ("agent" until one is). */
  workModeOf(botId: string): WorkModeName;
  /** The notification centre's settings, for the account panel's tab (given by the shell). */
  notificationSettings?: ReactNode;
}

export const WorkspaceContext = createContext<WorkspaceState | null>(null);

export function useWorkspace(): WorkspaceState {
  const w = useContext(WorkspaceContext);
  if (!w) throw new Error("useWorkspace: render inside the workspace");
  return w;
}

export function useOptionalWorkspace(): WorkspaceState | null {
  return useContext(WorkspaceContext);
}

/** Pending approvals that belong to one bot or room (its own or a room's). */
export function approvalsOf(list: readonly PendingApproval[], id: string): PendingApproval[] {
  return list.filter((a) => a.botId === id || a.roomId === id);
}
