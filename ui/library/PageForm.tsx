// The form of the pages surface: a new page, or the selected one with its actions.
import { useEffect, useState } from "react";
import type { Page } from "../core/api/records";
import type { LibraryTexts } from "../i18n/library";
import { TextField } from "../kit/Field";

interface Props {
  page: Page | null;
  creating: boolean;
  busy: boolean;
  t: LibraryTexts;
  onSubmit: (title: string, body: string) => void;
  onCancelNew: () => void;
  onPublish: () => void;
  onCopyLink: () => void;
  onDelete: () => void;
}

export function PageForm({ page, creating, busy, t, onSubmit, onCancelNew, onPublish, onCopyLink, onDelete }: Props) {
  const [title, setTitle] = useState("");
  const [body, setBody] = useState("");
  // The fields follow the selected page whenever it or its text changes.
  useEffect(() => {
    setTitle(creating ? "" : (page?.title ?? ""));
    setBody(creating ? "" : (page?.body ?? ""));
  }, [creating, page?.id, page?.rev, page?.title, page?.body]);
  const p = t.pages;
  const selected = !creating && page;
  return (
    <form
      className="lib-form"
      onSubmit={(e) => {
        e.preventDefault();
        if (!busy && title.trim()) onSubmit(title.trim(), body);
      }}
    >
      <h3>{creating ? p.headingNew : p.headingEdit}</h3>
      <TextField name="title" label={p.fieldTitle} value={title} onChange={setTitle} maxLength={120} />
      <TextField name="body" label={p.fieldBody} value={body} onChange={setBody} multiline />
      <div className="lib-actions">
        {creating && (
          <button type="button" className="ds-btn" disabled={busy} onClick={onCancelNew}>
            {t.common.cancel}
          </button>
        )}
        {selected && (
          <button type="button" className="ds-btn" disabled={busy} onClick={onPublish}>
            {page.published ? p.unpublish : p.publish}
          </button>
        )}
        {selected && page.published && page.publicShareId && (
          <button type="button" className="ds-btn" disabled={busy} onClick={onCopyLink}>
            {p.copyLink}
          </button>
        )}
        {selected && (
          <button type="button" className="ds-btn ds-btn--danger" disabled={busy} onClick={onDelete}>
            {t.common.delete}
          </button>
        )}
        <button type="submit" className="ds-btn ds-btn--primary" disabled={busy || !title.trim()}>
          {creating ? p.create : t.common.save}
        </button>
      </div>
    </form>
  );
}
