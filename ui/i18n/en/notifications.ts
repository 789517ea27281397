// Notification centre texts.

export const notifications = {
  bell: "Notifications",
  bellLabel: "Notifications, {n} unread",
  centre: "Notification centre",
  heading: "Notifications",
  all: "All",
  settings: "Settings",
  markAll: "Mark all read",
  empty: "Nothing yet. Finished background tasks, routine runs, teammate hand-offs and pending approvals show up here.",
  failed: " · failed",
  waiting: " · waiting on you",
  unread: "unread",
  alertMe: "Alert me",
  kinds: {
    worker: "Background tasks",
    routine: "Routine runs",
    handoff: "Teammate hand-offs",
    approval: "Pending approvals",
  },
  delivery: "Delivery",
  desktop: "Desktop alerts",
  browser: "Browser alerts",
  permission: {
    granted: "allowed",
    denied: "blocked in browser settings",
    unsupported: "not supported here",
    default: "not yet allowed",
  },
  sound: "Play a sound",
  email: "Also email",
  note: "Saved to your account. The in-app centre always works.",
};
