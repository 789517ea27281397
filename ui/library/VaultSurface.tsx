// The vault: saved logins (passwords are write-only) and contacts bots may use.
import type { VaultEntry } from "../core/api/records";
import { fill } from "../i18n/fill";
import { libraryTexts } from "../i18n/library";
import { PanelFrame } from "../kit/PanelFrame";
import { StatusBlock } from "../kit/StatusBlock";
import type { PanelProps } from "../shell/panels";
import { errorText } from "../core/api/errors";
import { useSurface } from "./useSurface";
import { VaultForm, type VaultInput } from "./VaultForm";
import "./library.css";

export default function VaultSurface({ session, onClose }: PanelProps) {
  const { client, lang } = session;
  const t = libraryTexts(lang);
  const v = t.vault;
  const s = useSurface("vaultEntries", (signal) => client.vaultEntries({}, { signal }));
  const entries = s.data.data?.entries ?? [];

  const save = (input: VaultInput) =>
    s.act(() =>
      input.kind === "login"
        ? client.createVaultLogin({ site: input.site, username: input.username, password: input.password, hint: input.hint })
        : client.createVaultContact({ name: input.name, emails: input.emails, phones: input.phones }),
    );
  const label = (e: VaultEntry) => (e.kind === "login" ? (e.site ?? "") : (e.name ?? ""));

  return (
    <PanelFrame title={v.title} onClose={onClose} lang={lang} data={s.data.isPending ? s.data : undefined}>
      {s.error ? <StatusBlock kind="error" lang={lang} title={errorText(s.error)} /> : null}
      <p className="lib-muted">{v.intro}</p>
      {entries.length === 0 ? (
        <StatusBlock kind="empty" lang={lang} picture="lock" title={v.emptyTitle} detail={v.emptyDetail} />
      ) : (
        <ul className="lib-list">
          {entries.map((e) => (
            <li key={e.id} className="lib-entry">
              {e.kind === "login" ? (
                <>
                  <strong>{e.site}</strong>
                  <span>{e.username}</span>
                  {e.hasPassword ? <span aria-label={v.passwordSaved}>••••</span> : <span className="lib-muted">{v.noPassword}</span>}
                  {e.hint && <span className="lib-muted">{e.hint}</span>}
                </>
              ) : (
                <>
                  <strong>{e.name}</strong>
                  <span className="lib-chip-static">{v.contact}</span>
                  <span>{(e.emails ?? []).join(", ")}</span>
                  <span className="lib-muted">{(e.phones ?? []).join(", ")}</span>
                </>
              )}
              <button
                type="button"
                className="ds-btn ds-btn--sm ds-btn--ghost"
                aria-label={fill(v.deleteEntry, { name: label(e) })}
                disabled={s.busy}
                onClick={() => void s.act(() => client.deleteVaultEntry(e.id))}
              >
                🗑
              </button>
            </li>
          ))}
        </ul>
      )}
      <VaultForm t={t} busy={s.busy} onSave={save} onClose={onClose} />
    </PanelFrame>
  );
}
