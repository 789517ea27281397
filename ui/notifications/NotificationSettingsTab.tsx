// The "Settings" tab: which kinds alert, how, the sound and the e-mail copy.
import { useState } from "react";
import type { NotificationSettings } from "../core/api/generated/contract";
import { useSession } from "../core/session/context";
import type { NotificationTexts } from "../i18n/notifications";
import { browserPermission, effectiveSettings, KINDS, kindIcon, type Permission } from "./logic";
import { playAlert } from "./sound";

async function requestPermission(desktop: boolean): Promise<Permission> {
  const host = window.__MORVEX_HOST__?.notification;
  if (desktop) {
    try {
      if (await host?.isPermissionGranted?.()) return "granted";
      const answer = await host?.requestPermission?.();
      return answer === "granted" || answer === "denied" ? answer : "default";
    } catch {
      return "unsupported";
    }
  }
  if (browserPermission() === "unsupported") return "unsupported";
  try {
    return (await window.Notification.requestPermission()) as Permission;
  } catch {
    return browserPermission();
  }
}

export function NotificationSettingsTab({ t }: { t: NotificationTexts }) {
  const session = useSession();
  const desktop = session.bridgePresent;
  const settings = effectiveSettings(session.data.notificationSettings);
  const [permission, setPermission] = useState<Permission>(() => (desktop ? "granted" : browserPermission()));
  const [audio] = useState<{ ctx?: AudioContext | null }>({});
  const email = session.data.user?.email;

  const save = async (change: Partial<NotificationSettings>) => {
    const next = { ...settings, ...change };
    session.actions.update({ notificationSettings: next });
    try {
      const r = await session.client.setNotificationSettings({ settings: next });
      if (r.settings) session.actions.update({ notificationSettings: r.settings });
    } catch (e) {
      session.actions.reportFailure(e);
    }
  };

  const checkbox = (label: string, checked: boolean, onChange: (on: boolean) => void, disabled = false) => (
    <label className="nt-check">
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      {label}
    </label>
  );

  return (
    <div className="nt-settings">
      <h3 className="nt-sub">{t.alertMe}</h3>
      {KINDS.map((k) => (
        <div key={k}>
          {checkbox(`${kindIcon(k)} ${t.kinds[k]}`, settings.kinds?.[k] !== false, (on) =>
            void save({ kinds: { ...settings.kinds, [k]: on } }),
          )}
        </div>
      ))}
      <h3 className="nt-sub">{t.delivery}</h3>
      {desktop
        ? checkbox(t.desktop, settings.desktop !== false, (on) => {
            if (!on) return void save({ desktop: false });
            void requestPermission(true).then(() => save({ desktop: true }));
          })
        : checkbox(
            `${t.browser} (${t.permission[permission]})`,
            !!settings.browser && permission === "granted",
            (on) => {
              if (!on) return void save({ browser: false });
              void requestPermission(false).then((p) => {
                setPermission(p);
                void save({ browser: p === "granted" });
              });
            },
            permission === "unsupported" || permission === "denied",
          )}
      {checkbox(t.sound, !!settings.sound, (on) => {
        if (on) playAlert(audio);
        void save({ sound: on });
      })}
      {email && checkbox(`${t.email} ${email}`, !!settings.email, (on) => void save({ email: on }))}
      <p className="nt-note">{t.note}</p>
    </div>
  );
}
