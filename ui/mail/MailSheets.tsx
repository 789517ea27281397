// The compose sheet and the note sheet.
import { useState } from "react";
import { Modal } from "../kit/Modal";
import type { MailData } from "./useMailData";

export interface ComposeDraft {
  id?: string;
  to: string;
  subject: string;
  text: string;
}

export function ComposeSheet({ d, draft, onDone }: { d: MailData; draft: ComposeDraft; onDone: () => void }) {
  const { t, client } = d;
  const [to, setTo] = useState(draft.to);
  const [subject, setSubject] = useState(draft.subject);
  const [text, setText] = useState(draft.text);
  const relay = !!d.account.data?.relayConfigured;

  const save = async () => {
    if (!d.mailboxId) return;
    const ok = await d.run(() =>
      client.saveMailDraft({ ...(draft.id ? { id: draft.id } : {}), mailboxId: d.mailboxId, to, subject, text }),
    );
    if (ok) {
      d.setNotice(t.composeSheet.saved);
      d.reloadAll();
      onDone();
    }
  };
  const send = async () => {
    const ok = await d.run(() =>
      client.sendMail({ mailboxId: d.mailboxId, to, subject, text, ...(draft.id ? { draftId: draft.id } : {}) }),
    );
    if (ok) {
      d.setNotice(t.composeSheet.sent);
      d.reloadAll();
      d.reloadList();
      onDone();
    }
  };

  return (
    <Modal
      title={t.composeSheet.title}
      onClose={onDone}
      closeLabel={t.composeSheet.cancel}
      footer={
        <>
          <button type="button" className="ds-btn ds-btn--sm" onClick={onDone}>
            {t.composeSheet.cancel}
          </button>
          <button type="button" className="ds-btn ds-btn--sm" disabled={d.busy || !d.mailboxId} onClick={() => void save()}>
            {t.composeSheet.save}
          </button>
          {relay && (
            <button
              type="button"
              className="ds-btn ds-btn--sm ds-btn--primary"
              disabled={d.busy || !d.mailboxId || !to.trim()}
              onClick={() => void send()}
            >
              {t.composeSheet.send}
            </button>
          )}
        </>
      }
    >
      {d.error && (
        <p className="ml-error" role="alert">
          {d.error}
        </p>
      )}
      <label className="ml-field">
        {t.composeSheet.to}
        <input className="ds-input" value={to} onChange={(e) => setTo(e.target.value)} />
      </label>
      <label className="ml-field">
        {t.composeSheet.subject}
        <input className="ds-input" value={subject} onChange={(e) => setSubject(e.target.value)} />
      </label>
      <label className="ml-field">
        {t.composeSheet.message}
        <textarea className="ds-input" rows={10} value={text} onChange={(e) => setText(e.target.value)} />
      </label>
      <p className="ml-muted">{relay ? t.composeSheet.relayReady : t.composeSheet.outbound}</p>
    </Modal>
  );
}

export interface NoteDraft {
  id?: string;
  title: string;
  text: string;
}

export function NoteSheet({ d, note, onDone }: { d: MailData; note: NoteDraft; onDone: () => void }) {
  const { t, client } = d;
  const [title, setTitle] = useState(note.title);
  const [text, setText] = useState(note.text);
  const save = async () => {
    if (await d.run(() => client.saveMailNote({ ...(note.id ? { id: note.id } : {}), title, text }))) {
      d.reloadAll();
      onDone();
    }
  };
  return (
    <Modal
      title={t.notes.sheet}
      onClose={onDone}
      closeLabel={t.notes.cancel}
      footer={
        <>
          <button type="button" className="ds-btn ds-btn--sm" onClick={onDone}>
            {t.notes.cancel}
          </button>
          <button type="button" className="ds-btn ds-btn--sm ds-btn--primary" disabled={d.busy} onClick={() => void save()}>
            {t.notes.save}
          </button>
        </>
      }
    >
      <label className="ml-field">
        {t.notes.noteTitle}
        <input className="ds-input" value={title} onChange={(e) => setTitle(e.target.value)} />
      </label>
      <textarea className="ds-input" rows={8} aria-label={t.notes.sheet} value={text} onChange={(e) => setText(e.target.value)} />
    </Modal>
  );
}
