// The non-message folders: drafts, notes, and the rules with the addresses.
import { useState } from "react";
import { localStamp, notePreview } from "./logic";
import type { ComposeDraft, NoteDraft } from "./MailSheets";
import type { MailData } from "./useMailData";

export function DraftsFolder({ d, onOpen }: { d: MailData; onOpen: (draft: ComposeDraft) => void }) {
  const { t } = d;
  const list = d.drafts.data ?? [];
  const remove = async (id: string) => {
    try {
      await d.client.deleteMailDraft(id);
      d.reloadAll();
    } catch {
      // The list stays as it was.
    }
  };
  return (
    <section aria-label={t.drafts.title}>
      <h3 className="ml-h">{t.drafts.title}</h3>
      {list.length === 0 && <p className="ml-muted">{t.drafts.empty}</p>}
      <ul className="ml-list">
        {list.map((x) => (
          <li key={x.id} className="ml-item">
            <button
              type="button"
              className="ml-open"
              onClick={() => onOpen({ id: x.id, to: x.to ?? "", subject: x.subject ?? "", text: x.text ?? "" })}
            >
              <span className="ml-strong">{x.subject || t.list.noSubject}</span>
              <span className="ml-muted">
                {x.to || t.drafts.noRecipient} · {localStamp(x.updatedAt, true, d.zone)}
              </span>
            </button>
            <button type="button" className="ds-btn ds-btn--sm" onClick={() => void remove(x.id ?? "")}>
              {t.drafts.delete}
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

export function NotesFolder({ d, onOpen }: { d: MailData; onOpen: (note: NoteDraft) => void }) {
  const { t } = d;
  const list = d.notes.data ?? [];
  const remove = async (id: string) => {
    try {
      await d.client.deleteMailNote(id);
      d.reloadAll();
    } catch {
      // The list stays as it was.
    }
  };
  return (
    <section aria-label={t.notes.title}>
      <div className="ml-row">
        <h3 className="ml-h">{t.notes.title}</h3>
        <button type="button" className="ds-btn ds-btn--sm" onClick={() => onOpen({ title: "", text: "" })}>
          {t.notes.add}
        </button>
      </div>
      {list.length === 0 && <p className="ml-muted">{t.notes.empty}</p>}
      <ul className="ml-list">
        {list.map((n) => (
          <li key={n.id} className="ml-item">
            <button type="button" className="ml-open" onClick={() => onOpen({ id: n.id, title: n.title ?? "", text: n.text ?? "" })}>
              <span className="ml-strong">{n.title || t.notes.untitled}</span>
              <span className="ml-muted">{notePreview(n.text)}</span>
            </button>
            <button type="button" className="ds-btn ds-btn--sm" onClick={() => void remove(n.id)}>
              {t.notes.delete}
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

export function RulesFolder({ d }: { d: MailData }) {
  const { t, client } = d;
  const [pattern, setPattern] = useState("");
  const [effect, setEffect] = useState<"allow" | "block">("allow");
  const add = async () => {
    if (await d.run(() => client.addMailRule({ pattern: pattern.trim(), effect }))) {
      setPattern("");
      d.reloadAll();
    }
  };
  const quietly = async (call: () => Promise<unknown>) => {
    try {
      await call();
      d.reloadAll();
    } catch {
      // The list stays as it was.
    }
  };
  const addresses = d.account.data?.addresses ?? [];
  return (
    <section aria-label={t.folders.settings}>
      <h3 className="ml-h">{t.rules.title}</h3>
      <p className="ml-muted">{t.rules.intro}</p>
      <div className="ml-row">
        <input
          className="ds-input"
          aria-label={t.rules.title}
          placeholder={t.rules.placeholder}
          value={pattern}
          onChange={(e) => setPattern(e.target.value)}
        />
        <select className="ds-input" value={effect} onChange={(e) => setEffect(e.target.value as "allow" | "block")}>
          <option value="allow">{t.rules.allow}</option>
          <option value="block">{t.rules.block}</option>
        </select>
        <button type="button" className="ds-btn ds-btn--sm" disabled={d.busy || !pattern.trim()} onClick={() => void add()}>
          {t.rules.add}
        </button>
      </div>
      <ul className="ml-list">
        {(d.rules.data ?? []).map((r) => (
          <li key={r.id} className="ml-item">
            <code>{r.pattern}</code>
            <span className="ml-badge" data-tone={r.effect === "allow" ? "ok" : "bad"}>
              {r.effect}
            </span>
            <button type="button" className="ds-btn ds-btn--sm" onClick={() => void quietly(() => client.removeMailRule(r.id))}>
              {t.rules.remove}
            </button>
          </li>
        ))}
      </ul>
      {addresses.length > 0 && (
        <>
          <h3 className="ml-h">{t.rules.myAddresses}</h3>
          <ul className="ml-list">
            {addresses.map((a) => (
              <li key={a.id} className="ml-item">
                <code>{a.address}</code>
                <button type="button" className="ds-btn ds-btn--sm" onClick={() => void quietly(() => client.releaseMailbox(a.id))}>
                  {t.rules.release}
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}
