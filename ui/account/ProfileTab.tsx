// The "Profile" tab: display name and e-mail, the account id and how the user signed in.
import type { WorkspaceSession } from "../core/session/types";
import type { AccountTexts } from "../i18n/account";
import { TextField } from "../kit/Field";
import { sourceKind } from "./logic";

interface Props {
  t: AccountTexts;
  session: WorkspaceSession;
  name: string;
  email: string;
  busy: boolean;
  onName(v: string): void;
  onEmail(v: string): void;
  onSave(): void;
}

export function ProfileTab({ t, session, name, email, busy, onName, onEmail, onSave }: Props) {
  const p = t.profile;
  const blank = name.trim() === "";
  return (
    <form
      className="ac-form"
      onSubmit={(e) => {
        e.preventDefault();
        if (!blank && !busy) onSave();
      }}
    >
      <TextField name="displayName" label={p.displayName} value={name} onChange={onName} maxLength={80} required />
      <TextField name="email" type="email" label={p.email} value={email} onChange={onEmail} placeholder={p.emailPlaceholder} />
      <dl className="ac-facts">
        <dt>{p.accountId}</dt>
        <dd className="ac-mono">{session.data.user?.id ?? session.data.userId ?? "—"}</dd>
        <dt>{p.signedInWith}</dt>
        <dd>{p.sources[sourceKind(session.data.source)]}</dd>
      </dl>
      <div className="ac-actions">
        <button type="button" className="ds-btn" onClick={() => void session.actions.signOut()}>
          {p.signOut}
        </button>
        <span className="ac-grow" />
        <button type="submit" className="ds-btn ds-btn--primary" disabled={blank || busy}>
          {busy ? p.saving : p.save}
        </button>
      </div>
    </form>
  );
}
