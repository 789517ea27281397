// The "All" tab: the listed notifications, newest first.
import type { Notification } from "../core/api/generated/contract";
import { useSession } from "../core/session/context";
import { useWorkspace } from "../core/workspace/context";
import type { NotificationTexts } from "../i18n/notifications";
import { StatusBlock } from "../kit/StatusBlock";
import { kindIcon, relativeTime } from "./logic";

function fullTime(iso: string | undefined, zone: string | null): string {
  if (!iso) return "";
  const d = new Date(iso);
  try {
    return d.toLocaleString(undefined, zone ? { timeZone: zone } : {});
  } catch {
    return d.toLocaleString();
  }
}

export function NotificationList({ t, items, onOpen }: { t: NotificationTexts; items: Notification[]; onOpen: (n: Notification) => void }) {
  const session = useSession();
  const ws = useWorkspace();
  const zone = session.data.user?.timezone ?? null;
  const now = Date.now();
  if (items.length === 0) return <StatusBlock kind="empty" lang={session.lang} picture="inbox" title={t.empty} />;
  const nameOf = (id: string | undefined) => {
    const b = ws.roster.find((x) => x.id === id);
    if (!b) return null;
    return (session.lang === "zh" && b.nameZh ? b.nameZh : b.name) || b.id;
  };
  return (
    <ul className="nt-list">
      {items.map((n) => {
        const title = session.lang === "zh" && n.titleZh ? n.titleZh : n.title;
        const who = n.roomId ? null : nameOf(n.botId);
        return (
          <li key={n.id}>
            <button type="button" className="nt-row" data-read={n.readAt ? "" : undefined} data-kind={n.kind} onClick={() => onOpen(n)}>
              <span className="nt-icon" aria-hidden="true">
                {kindIcon(n.kind)}
              </span>
              <span className="nt-text">
                <span className="nt-row-title">{title}</span>
                {n.body && <span className="nt-body">{n.body}</span>}
                <span className="nt-meta">
                  {who ? `${who} · ` : ""}
                  <span title={fullTime(n.createdAt, zone)}>{relativeTime(n.createdAt, now, session.lang)}</span>
                  {n.status === "failed" ? t.failed : n.status === "pending" ? t.waiting : ""}
                </span>
              </span>
              {!n.readAt && <span className="nt-dot" aria-label={t.unread} />}
            </button>
          </li>
        );
      })}
    </ul>
  );
}
