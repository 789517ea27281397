// The saved-fields dialog: key/value pairs the bots may fill into forms.
import { useState } from "react";
import { opKey, useOp, useQueryClient } from "../core/query";
import { skillsTexts } from "../i18n/skills";
import { TextField } from "../kit/Field";
import { PanelFrame } from "../kit/PanelFrame";
import { useBusy } from "../kit/useBusy";
import type { PanelProps } from "../shell/panels";
import { errorText } from "../core/api/errors";
import { SavedFieldRow } from "./SavedFieldRow";
import "./skills.css";

export default function SavedFieldsModal({ session, onClose }: PanelProps) {
  const { client, lang } = session;
  const t = skillsTexts(lang).saved;
  const qc = useQueryClient();
  const { busy, error, run } = useBusy();
  const [revealed, setRevealed] = useState<Set<string>>(() => new Set());
  const [key, setKey] = useState("");
  const [label, setLabel] = useState("");
  const [value, setValue] = useState("");
  const list = useOp("formValues", (signal) => client.formValues({}, { signal }));

  const act = (fn: () => Promise<unknown>) =>
    run(async () => {
      await fn();
      await qc.invalidateQueries({ queryKey: opKey("formValues") });
    });
  const toggle = (k: string) =>
    setRevealed((prev) => {
      const next = new Set(prev);
      if (!next.delete(k)) next.add(k);
      return next;
    });
  const add = () =>
    void act(async () => {
      const l = label.trim() || undefined;
      await client.upsertFormValue({ key: key.trim(), label: l, labelZh: lang === "zh" ? l : undefined, value });
      setKey("");
      setLabel("");
      setValue("");
    });

  const fields = list.data?.formValues ?? [];
  const footer = (
    <button type="button" className="ds-btn" onClick={onClose}>
      {t.done}
    </button>
  );
  return (
    <PanelFrame title={t.title} onClose={onClose} lang={lang} data={list} footer={footer}>
      {error ? <p className="sk-error" role="alert">{errorText(error)}</p> : null}
      <p className="sk-muted">{t.intro}</p>
      {fields.length === 0 ? (
        <p className="sk-muted">{t.empty}</p>
      ) : (
        <ul className="sk-list">
          {fields.map((f) => (
            <SavedFieldRow
              key={f.key}
              field={f}
              t={t}
              busy={busy}
              revealed={revealed.has(f.key)}
              onReveal={() => toggle(f.key)}
              onSave={(v) => void act(() => client.upsertFormValue({ key: f.key, label: f.label, value: v }))}
              onDelete={() => void act(() => client.deleteFormValue(f.key))}
            />
          ))}
        </ul>
      )}
      <form
        className="sk-new"
        onSubmit={(e) => {
          e.preventDefault();
          if (key.trim() && !busy) add();
        }}
      >
        <TextField name="key" label={t.key} placeholder={t.keyPlaceholder} value={key} onChange={setKey} maxLength={80} />
        <TextField name="label" label={t.label} placeholder={t.labelPlaceholder} value={label} onChange={setLabel} />
        <TextField name="value" label={t.value} placeholder={t.valuePlaceholder} value={value} onChange={setValue} maxLength={2000} />
        <div className="sk-actions">
          <button type="submit" className="ds-btn ds-btn--primary" disabled={busy || !key.trim()}>
            {t.save}
          </button>
        </div>
      </form>
    </PanelFrame>
  );
}
