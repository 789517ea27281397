// Turning each poll of the notification list into alerts: new notifications for the
// open conversation reload it and are marked read; others raise a desktop or browser
// alert (when their kind is on) and, once per poll, the sound.
import { useEffect, useRef } from "react";
import type { Notification, NotificationCounts } from "../core/api/generated/contract";
import { useEventBus } from "../core/events";
import type { WorkspaceSession } from "../core/session/types";
import { useWorkspace } from "../core/workspace/context";
import { alertText, browserPermission, concernsOpen, effectiveSettings, freshOnes } from "./logic";
import { playAlert } from "./sound";

export interface AlertSink {
  /** Opens a notification (from a browser alert's click). */
  open(n: Notification): void;
  setCounts(c: NotificationCounts): void;
}

function deliver(n: Notification, session: WorkspaceSession, sink: AlertSink): void {
  const settings = effectiveSettings(session.data.notificationSettings);
  const { title, body } = alertText(n, session.lang);
  const host = window.__MORVEX_HOST__?.notification;
  if (session.bridgePresent) {
    if (settings.desktop === false || !host?.sendNotification) return;
    try {
      host.sendNotification({ title, body });
    } catch {
      // A failed delivery is silent; the centre still lists it.
    }
    return;
  }
  if (!settings.browser || browserPermission() !== "granted") return;
  if (document.visibilityState === "visible" && document.hasFocus()) return;
  try {
    const alert = new window.Notification(title, { body, tag: n.id });
    alert.onclick = () => {
      window.focus();
      sink.open(n);
      alert.close();
    };
  } catch {
    // As above.
  }
}

export function useAlerts(session: WorkspaceSession, listed: readonly Notification[] | undefined, updatedAt: number, sink: AlertSink) {
  const ws = useWorkspace();
  const bus = useEventBus();
  const seen = useRef(new Set<string>());
  const started = useRef(false);
  const audio = useRef<{ ctx?: AudioContext | null }>({});
  const latest = useRef({ ws, session, sink });
  latest.current = { ws, session, sink };

  useEffect(() => {
    if (!listed) return;
    const { ws: w, session: s, sink: k } = latest.current;
    const fresh = freshOnes(listed, seen.current, !started.current);
    started.current = true;
    const settings = effectiveSettings(s.data.notificationSettings);
    const toMark: string[] = [];
    let alerted = false;
    for (const n of fresh) {
      if (concernsOpen(n, w.selectedId, w.threadId)) {
        bus.emit("reloadConversation", { botId: n.botId });
        if (document.visibilityState === "visible") {
          toMark.push(n.id);
          continue;
        }
      }
      if (settings.kinds?.[n.kind ?? ""] === false) continue;
      deliver(n, s, k);
      alerted = true;
    }
    if (alerted && settings.sound) playAlert(audio.current);
    if (toMark.length > 0) {
      s.client.markNotificationsRead({ ids: toMark }).then(
        (r) => k.setCounts(r.counts),
        () => undefined,
      );
    }
    // Only a new answer of the poll counts; the list itself is compared by id.
  }, [updatedAt, listed, bus]);
}
