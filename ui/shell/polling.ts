// How often the frame reads each kind of server state, by what is going on.

export interface PollPlan {
  /** Unread counts (and the roster lists, which change with them). */
  notificationsMs: number;
  /** The selected conversation's loop: pending approvals. */
  conversationMs: number;
  /** Background workers of the selected bot; off while none runs. */
  workersMs: number | false;
}

export function pollPlan(s: { sending: boolean; tasksActive: boolean }): PollPlan {
  return {
    notificationsMs: s.sending || s.tasksActive ? 3000 : 8000,
    conversationMs: s.sending ? 1500 : 4000,
    workersMs: s.tasksActive ? 3000 : false,
  };
}
