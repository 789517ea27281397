// A collapsible note the bots read every time they use an app.
import { useEffect, useState } from "react";
import type { AppsTexts } from "../i18n/apps";
import { instructionsChanged } from "./logic";

const MAX = 2000;

export function InstructionsEditor(props: {
  stored: string | undefined;
  t: AppsTexts["instructions"];
  onSave: (text: string) => Promise<unknown>;
}) {
  const { stored, t } = props;
  const [text, setText] = useState(stored ?? "");
  const [saving, setSaving] = useState(false);
  const [hint, setHint] = useState(t.hint);
  useEffect(() => setText(stored ?? ""), [stored]);

  const save = async () => {
    setSaving(true);
    try {
      await props.onSave(text.trim());
      setHint(t.saved);
    } catch {
      setHint(t.failed);
    } finally {
      setSaving(false);
    }
  };

  return (
    <details className="ap-instr">
      <summary>
        {t.title}
        {stored ? <span className="ap-dot" aria-hidden="true" /> : null}
      </summary>
      <textarea
        className="ds-input ap-instr-text"
        rows={3}
        maxLength={MAX}
        placeholder={t.placeholder}
        aria-label={t.title}
        value={text}
        onChange={(e) => setText(e.target.value)}
      />
      <div className="ap-row">
        <span className="ap-muted" role="status">
          {hint}
        </span>
        <button
          type="button"
          className="ds-btn ds-btn--sm"
          disabled={saving || !instructionsChanged(text, stored)}
          onClick={() => void save()}
        >
          {saving ? t.saving : t.save}
        </button>
      </div>
    </details>
  );
}
