// Adding a login (the password field is never filled in by the browser) or a contact.
import { useState } from "react";
import type { LibraryTexts } from "../i18n/library";
import { TextField } from "../kit/Field";
import { splitList } from "./rules";

export type VaultInput =
  | { kind: "login"; site: string; username: string; password: string; hint?: string }
  | { kind: "contact"; name: string; emails: string[]; phones: string[] };

interface Props {
  t: LibraryTexts;
  busy: boolean;
  onSave: (input: VaultInput) => Promise<boolean>;
  onClose: () => void;
}

export function VaultForm({ t, busy, onSave, onClose }: Props) {
  const v = t.vault;
  const [kind, setKind] = useState<"login" | "contact">("login");
  const [site, setSite] = useState("");
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [hint, setHint] = useState("");
  const [name, setName] = useState("");
  const [emails, setEmails] = useState("");
  const [phones, setPhones] = useState("");
  const ready = kind === "login" ? !!(site && username && password) : !!name.trim();
  const save = async () => {
    if (kind === "login") {
      const h = hint.trim();
      await onSave({ kind, site: site.trim(), username: username.trim(), password, hint: h || undefined });
      setPassword("");
    } else {
      await onSave({ kind, name: name.trim(), emails: splitList(emails), phones: splitList(phones) });
    }
  };
  return (
    <form
      className="lib-form"
      autoComplete="off"
      onSubmit={(e) => {
        e.preventDefault();
        if (ready && !busy) void save();
      }}
    >
      <h3>{v.add}</h3>
      <div className="lib-chips" role="group">
        {(["login", "contact"] as const).map((k) => (
          <button key={k} type="button" className="lib-chip" aria-pressed={kind === k} onClick={() => setKind(k)}>
            {k === "login" ? v.login : v.contact}
          </button>
        ))}
      </div>
      {kind === "login" ? (
        <>
          <TextField name="site" label={v.site} placeholder={v.sitePlaceholder} value={site} onChange={setSite} />
          <TextField name="username" label={v.username} value={username} onChange={setUsername} />
          <label className="ds-field">
            <span className="ds-field__label">{v.password}</span>
            <input
              className="ds-input"
              type="password"
              name="vault-secret"
              autoComplete="new-password"
              data-lpignore="true"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
          </label>
          <TextField name="hint" label={v.hint} value={hint} onChange={setHint} />
        </>
      ) : (
        <>
          <TextField name="name" label={v.name} value={name} onChange={setName} />
          <TextField name="emails" label={v.emails} placeholder={v.separate} value={emails} onChange={setEmails} />
          <TextField name="phones" label={v.phones} placeholder={v.separate} value={phones} onChange={setPhones} />
        </>
      )}
      <div className="lib-actions">
        <button type="button" className="ds-btn" onClick={onClose}>
          {t.common.close}
        </button>
        <button type="submit" className="ds-btn ds-btn--primary" disabled={busy || !ready}>
          {kind === "login" ? v.saveLogin : v.saveContact}
        </button>
      </div>
    </form>
  );
}
