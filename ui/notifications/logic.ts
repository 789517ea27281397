// The notification centre's rules: which listed notifications are new, which concern
// the open conversation, the alert's words, relative times, the badge.
import type { Notification, NotificationSettings } from "../core/api/generated/contract";

export const KINDS = ["worker", "routine", "handoff", "approval"] as const;
export type Kind = (typeof KINDS)[number];

export const DEFAULT_SETTINGS: Required<Omit<NotificationSettings, "kinds">> & { kinds: Record<string, boolean> } = {
  kinds: { worker: true, routine: true, handoff: true, approval: true },
  desktop: true,
  browser: false,
  sound: false,
  email: false,
};

/** The user's settings replace the defaults whole once they arrive. */
export function effectiveSettings(saved: NotificationSettings | null | undefined): NotificationSettings {
  return saved ?? DEFAULT_SETTINGS;
}

export function kindIcon(kind: string | undefined): string {
  switch (kind) {
    case "worker":
      return "⚙️";
    case "routine":
      return "⏱";
    case "handoff":
      return "🤝";
    case "approval":
      return "✋";
    case "mail":
      return "✉️";
    default:
      return "•";
  }
}

/** "99+" above 99; nothing at 0. */
export function badgeText(total: number): string {
  if (total <= 0) return "";
  return total > 99 ? "99+" : String(total);
}

/**
 * One poll's outcome against the seen set (which it extends): the new notifications,
 * oldest first. Nothing is new on the first poll of the page load.
 */
export function freshOnes(listed: readonly Notification[], seen: Set<string>, first: boolean): Notification[] {
  const fresh = listed.filter((n) => !n.readAt && !seen.has(n.id)).reverse();
  for (const n of listed) seen.add(n.id);
  return first ? [] : fresh;
}

/** Does it concern the conversation on screen (its bot and thread, or its room)? */
export function concernsOpen(n: Notification, selectedId: string, activeThread: string): boolean {
  if (n.roomId) return n.roomId === selectedId;
  return !!n.botId && n.botId === selectedId && (n.threadId || "main") === activeThread;
}

/** The alert's title and body: Chinese title in Chinese; the body cut to 180 characters. */
export function alertText(n: Notification, lang: string): { title: string; body: string } {
  const title = lang === "zh" && n.titleZh ? n.titleZh : (n.title ?? "");
  return { title, body: Array.from(n.body ?? "").slice(0, 180).join("") };
}

/** "just now", "5m ago", "3h ago", "2d ago" (Chinese: 刚刚, 5 分钟前 …). */
export function relativeTime(createdAt: string | undefined, nowMs: number, lang: string): string {
  const at = createdAt ? Date.parse(createdAt) : NaN;
  const s = Number.isNaN(at) ? 0 : Math.max(0, Math.floor((nowMs - at) / 1000));
  const zh = lang === "zh";
  if (s < 60) return zh ? "刚刚" : "just now";
  if (s < 3600) return zh ? `${Math.floor(s / 60)} 分钟前` : `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return zh ? `${Math.floor(s / 3600)} 小时前` : `${Math.floor(s / 3600)}h ago`;
  return zh ? `${Math.floor(s / 86400)} 天前` : `${Math.floor(s / 86400)}d ago`;
}

/** Where opening it goes: the approvals panel (for approvals), and the conversation. */
export function targetOf(n: Notification): { panel?: "ApprovalsPanel"; select?: string; thread?: string } {
  const out: { panel?: "ApprovalsPanel"; select?: string; thread?: string } = {};
  if (n.kind === "approval") out.panel = "ApprovalsPanel";
  const select = n.roomId || n.botId;
  if (select) out.select = select;
  if (!n.roomId && n.botId) out.thread = n.threadId || "main";
  return out;
}

export type Permission = "unsupported" | "default" | "granted" | "denied";

export function browserPermission(): Permission {
  if (typeof window === "undefined" || !("Notification" in window)) return "unsupported";
  return window.Notification.permission as Permission;
}
