// The bell in the status bar with its unread badge, and the notification centre it
// opens: the listed notifications and the alert settings.
import { useCallback, useMemo, useRef, useState } from "react";
import type { Notification, NotificationCounts } from "../core/api/generated/contract";
import { opKey, useOp, useQueryClient } from "../core/query";
import { useSession } from "../core/session/context";
import { useWorkspace } from "../core/workspace/context";
import { notificationTexts } from "../i18n/notifications";
import { usePopover } from "../kit/usePopover";
import { badgeText, targetOf } from "./logic";
import { NotificationList } from "./NotificationList";
import { NotificationSettingsTab } from "./NotificationSettingsTab";
import { useAlerts } from "./useAlerts";
import "./notifications.css";

/** What the frame's notification poll keeps under "notifications": counts and the list. */
type Polled = NotificationCounts & { items?: Notification[] };

export function NotificationBell() {
  const session = useSession();
  const ws = useWorkspace();
  const qc = useQueryClient();
  const t = useMemo(() => notificationTexts(session.lang), [session.lang]);
  // The frame polls this read (faster while workers run); the bell only listens.
  const polled = useOp<Polled>(
    "notifications",
    async () => {
      const r = await session.client.notifications({ limit: 40 });
      return { ...r.counts, items: r.notifications };
    },
    [],
    { enabled: false },
  );
  const items = useMemo(() => polled.data?.items ?? [], [polled.data]);
  const [localRead, setLocalRead] = useState<Record<string, string>>({});
  const [open, setOpen] = useState(false);
  const [tab, setTab] = useState<"all" | "settings">("all");
  const button = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  usePopover(open, close, [panel, button]);

  const setCounts = useCallback(
    (c: NotificationCounts) => qc.setQueryData(opKey("notifications"), (old: Polled | undefined) => ({ ...old, ...c })),
    [qc],
  );
  const markLocal = useCallback((ids: string[]) => {
    const at = new Date().toISOString();
    setLocalRead((m) => ({ ...m, ...Object.fromEntries(ids.map((id) => [id, at])) }));
  }, []);

  const openOne = useCallback(
    (n: Notification) => {
      markLocal([n.id]);
      session.client.markNotificationsRead({ ids: [n.id] }).then((r) => setCounts(r.counts), () => undefined);
      const go = targetOf(n);
      if (go.panel) ws.openPanel(go.panel);
      if (go.select && go.select !== ws.selectedId) ws.select(go.select);
      if (go.thread && go.thread !== ws.threadId) ws.switchThread(go.thread);
    },
    [markLocal, session.client, setCounts, ws],
  );

  useAlerts(session, polled.data?.items, polled.dataUpdatedAt, { open: openOne, setCounts });

  const markAll = async () => {
    try {
      const r = await session.client.markNotificationsRead({ all: true });
      setCounts(r.counts);
      markLocal(items.map((n) => n.id));
    } catch (e) {
      session.actions.reportFailure(e);
    }
  };

  const total = ws.counts?.total ?? polled.data?.total ?? 0;
  const shown = items.map((n) => (localRead[n.id] && !n.readAt ? { ...n, readAt: localRead[n.id] } : n));
  const unread = shown.some((n) => !n.readAt);
  const badge = badgeText(total);

  return (
    <div className="nt-wrap">
      <button
        ref={button}
        type="button"
        className="ds-btn ds-btn--ghost nt-bell"
        title={t.bell}
        aria-label={t.bellLabel.replace("{n}", String(total))}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <span aria-hidden="true">🔔</span>
        {badge && (
          <span className="nt-badge" aria-hidden="true">
            {badge}
          </span>
        )}
      </button>
      {open && (
        <div ref={panel} className="nt-panel" role="dialog" aria-label={t.centre}>
          <div className="nt-head">
            <h2 className="nt-title">{t.heading}</h2>
            {tab === "all" && unread && (
              <button type="button" className="ds-btn ds-btn--sm" onClick={() => void markAll()}>
                {t.markAll}
              </button>
            )}
          </div>
          <div className="nt-tabs" role="tablist">
            {(["all", "settings"] as const).map((k) => (
              <button key={k} type="button" role="tab" aria-selected={tab === k} className="nt-tab" onClick={() => setTab(k)}>
                {k === "all" ? t.all : t.settings}
              </button>
            ))}
          </div>
          {tab === "all" ? (
            <NotificationList
              t={t}
              items={shown}
              onOpen={(n) => {
                openOne(n);
                setOpen(false);
              }}
            />
          ) : (
            <NotificationSettingsTab t={t} />
          )}
        </div>
      )}
    </div>
  );
}
