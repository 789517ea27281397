// One saved field: key, label, the value (masked for secret-looking keys until shown),
// edited in place.
import { useState } from "react";
import type { FormValue } from "../core/api/records";
import { fill, type SkillsTexts } from "../i18n/skills";
import { isSecretKey, maskValue } from "./rules";

interface Props {
  field: FormValue;
  t: SkillsTexts["saved"];
  busy: boolean;
  revealed: boolean;
  onReveal: () => void;
  onSave: (value: string) => void;
  onDelete: () => void;
}

export function SavedFieldRow({ field: f, t, busy, revealed, onReveal, onSave, onDelete }: Props) {
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(f.value);
  const secret = isSecretKey(f.key);
  const shown = secret && !revealed ? maskValue(f.value) : f.value;
  return (
    <li className="sk-field-row">
      <code>{f.key}</code>
      <div>
        <div className="sk-muted">{f.label}</div>
        {editing ? (
          <input
            className="ds-input"
            autoFocus
            aria-label={fill(t.editValue, { key: f.key })}
            value={draft}
            onChange={(e) => setDraft(e.target.value)}
            onBlur={() => {
              setEditing(false);
              onSave(draft);
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter") e.currentTarget.blur();
            }}
          />
        ) : (
          <button
            type="button"
            className="sk-field-value"
            aria-label={fill(t.editValue, { key: f.key })}
            disabled={busy}
            onClick={() => {
              setDraft(f.value);
              setEditing(true);
            }}
          >
            {shown}
          </button>
        )}
      </div>
      {secret ? (
        <button type="button" className="ds-btn ds-btn--sm ds-btn--ghost" onClick={onReveal}>
          {revealed ? t.hide : t.show}
        </button>
      ) : (
        <span />
      )}
      <button type="button" className="ds-btn ds-btn--sm ds-btn--danger" disabled={busy} onClick={onDelete}>
        {t.delete}
      </button>
    </li>
  );
}
