// The account panel: who is signed in, then the profile, preferences, notification
// settings, the work journal, computers and usage, one tab at a time.
import { lazy, Suspense, useState, type ReactNode } from "react";
import type { UpdateMeInput } from "../core/api/generated/contract";
import { useOptionalWorkspace } from "../core/workspace/context";
import { PanelFrame } from "../kit/PanelFrame";
import type { PanelProps } from "../shell/panels";
import { accountLine, initials } from "./logic";
import { failureText, useAccountTexts } from "./parts";
import { PreferencesTab } from "./PreferencesTab";
import { ProfileTab } from "./ProfileTab";
import { UsageView } from "./UsageView";

const DevicesTab = lazy(() => import("../devices/DevicesTab"));
const isRoomLike = (id: string) => id.startsWith("room-") || id.startsWith("grp-");

const TABS = ["profile", "preferences", "notifications", "journal", "devices", "usage"] as const;
type Tab = (typeof TABS)[number];

const isTab = (v: string | undefined): v is Tab => (TABS as readonly string[]).includes(v ?? "");

export interface Lines {
  ok?: string;
  error?: string;
}

export default function AccountPanel({ session, arg, onClose, selectedId, onSelect }: PanelProps) {
  const { t, lang } = useAccountTexts(session);
  const ws = useOptionalWorkspace();
  const { data, actions } = session;
  const user = data.user;
  const [tab, setTab] = useState<Tab>(isTab(arg) ? arg : "profile");
  const [lines, setLines] = useState<Lines>({});
  const [busy, setBusy] = useState(false);
  const [name, setName] = useState(user?.displayName ?? data.userName ?? "");
  const [email, setEmail] = useState(user?.email ?? "");

  /** Every save: busy, both lines cleared, the call, then its outcome on a line. */
  const run = async (call: () => Promise<void>, ok: string) => {
    setBusy(true);
    setLines({});
    try {
      await call();
      setLines({ ok });
    } catch (e) {
      setLines({ error: failureText(e, lang) });
    } finally {
      setBusy(false);
    }
  };
  const saveProfile = (change: UpdateMeInput, ok: string) =>
    run(async () => {
      const { user: saved } = await session.client.updateMe(change);
      actions.update({ user: saved, userName: saved.displayName ?? "" });
      if (change.displayName !== undefined) setName(saved.displayName ?? "");
      if (change.email !== undefined) setEmail(saved.email ?? "");
      // Times in the conversation are drawn in the profile's zone: read it again.
      if ("timezone" in change && selectedId) onSelect(selectedId);
    }, ok);

  const contents: Record<Tab, ReactNode> = {
    profile: (
      <ProfileTab
        t={t}
        session={session}
        name={name}
        email={email}
        busy={busy}
        onName={setName}
        onEmail={setEmail}
        onSave={() => void saveProfile({ displayName: name.trim(), email: email.trim() }, t.profile.saved)}
      />
    ),
    preferences: (
      <PreferencesTab
        t={t}
        session={session}
        onSave={(change, ok) => void saveProfile(change, ok)}
        onLocale={(code) => void run(() => actions.saveLocale(code), t.prefs.languageSaved)}
      />
    ),
    notifications: ws?.notificationSettings ?? null,
    journal: (
      <HostTab
        lead={t.journal.lead}
        action={t.journal.open}
        onAction={ws?.hasPanel("TaskJournalPanel") ? () => ws.openPanel("TaskJournalPanel", selectedId) : undefined}
      />
    ),
    devices: (
      <Suspense fallback={null}>
        <DevicesTab session={session} botId={selectedId && !isRoomLike(selectedId) ? selectedId : undefined} />
      </Suspense>
    ),
    usage: <UsageView session={session} />,
  };
  const shownTabs = TABS.filter((k) => k !== "notifications" || contents.notifications);

  return (
    <PanelFrame title={t.title} onClose={onClose} lang={lang} size="wide" closeLabel={t.close}>
      <div className="ac-head">
        <span className="ac-avatar" aria-hidden="true">
          {initials(user?.displayName ?? data.userName)}
        </span>
        <div className="ac-grow">
          <div className="ac-name">{user?.displayName || data.userName}</div>
          <div className="ac-meta">
            {accountLine(
              { email: user?.email, workspace: data.workspaceName, planId: user?.planId },
              t.planPrefix,
              t.localAccount,
            )}
          </div>
        </div>
      </div>
      <div className="ac-tabs" role="tablist" aria-label={t.title}>
        {shownTabs.map((k) => (
          <button
            key={k}
            type="button"
            role="tab"
            className="ac-tab"
            aria-selected={tab === k}
            onClick={() => {
              setTab(k);
              setLines({});
            }}
          >
            {t.tabs[k]}
          </button>
        ))}
      </div>
      <div role="tabpanel" className="ac-body" aria-label={t.tabs[tab]}>
        {lines.ok && (
          <p className="ac-ok" role="status">
            ✓ {lines.ok}
          </p>
        )}
        {lines.error && (
          <p className="ac-error" role="alert">
            {lines.error}
          </p>
        )}
        {contents[tab]}
      </div>
    </PanelFrame>
  );
}

/** A tab whose contents live in another panel or pane: what it holds and how to open it. */
function HostTab({ lead, action, onAction }: { lead: string; action: string; onAction?: () => void }) {
  return (
    <div className="ac-host">
      <p className="ac-hint">{lead}</p>
      {onAction && (
        <button type="button" className="ds-btn" onClick={onAction}>
          {action}
        </button>
      )}
    </div>
  );
}
