// The fields both staff-bot dialogs share: name, role, prompt, shape, colour, tools.
import { Face } from "../kit/Avatar";
import { SHAPE_KEYS } from "../kit/faces";
import type { BotsTexts } from "../i18n/bots";
import { SWATCHES, TOOL_KEYS, toggle, type BotDraft } from "./botForm";

interface Props {
  t: BotsTexts;
  draft: BotDraft;
  onChange: (next: BotDraft) => void;
  promptRows: number;
  /** Extra rows placed after the role (the editor's model picker). */
  children?: React.ReactNode;
}

export function BotFields({ t, draft, onChange, promptRows, children }: Props) {
  const set = (patch: Partial<BotDraft>) => onChange({ ...draft, ...patch });
  return (
    <div className="bt-fields">
      <label className="ds-field">
        <span className="ds-field__label">{t.fields.name}</span>
        <input className="ds-input" name="name" value={draft.name} placeholder={t.fields.namePlaceholder}
          maxLength={200} onChange={(e) => set({ name: e.target.value })} />
      </label>
      <label className="ds-field">
        <span className="ds-field__label">{t.fields.role}</span>
        <input className="ds-input" name="role" value={draft.role} placeholder={t.fields.rolePlaceholder}
          maxLength={400} onChange={(e) => set({ role: e.target.value })} />
      </label>
      {children}
      <label className="ds-field">
        <span className="ds-field__label">{t.fields.prompt}</span>
        <textarea className="ds-input" name="systemPrompt" rows={promptRows} value={draft.prompt}
          placeholder={t.fields.promptPlaceholder} onChange={(e) => set({ prompt: e.target.value })} />
      </label>
      <fieldset className="bt-group">
        <legend>{t.fields.shape}</legend>
        <div className="bt-shapes" role="radiogroup" aria-label={t.fields.shape}>
          {SHAPE_KEYS.map((s) => (
            <button key={s} type="button" role="radio" aria-checked={draft.shape === s} className="bt-shape"
              aria-label={t.shapes[s]} title={t.shapes[s]} onClick={() => set({ shape: s })}>
              <Face shape={s} color={draft.shape === s ? draft.color : "#9aa3af"} px={28} />
            </button>
          ))}
        </div>
      </fieldset>
      <fieldset className="bt-group">
        <legend>{t.fields.color}</legend>
        <div className="bt-swatches" role="radiogroup" aria-label={t.fields.color}>
          {SWATCHES.map((c) => (
            <button key={c} type="button" role="radio" aria-checked={draft.color === c} className="bt-swatch"
              style={{ background: c }} aria-label={t.fields.colorNamed.replace("{color}", c)}
              onClick={() => set({ color: c })} />
          ))}
        </div>
      </fieldset>
      <fieldset className="bt-group">
        <legend>{t.fields.tools}</legend>
        <div className="bt-tools">
          {TOOL_KEYS.map((k) => (
            <button key={k} type="button" className="bt-chip" aria-pressed={draft.tools.includes(k)}
              onClick={() => set({ tools: toggle(draft.tools, k) })}>
              {k}
            </button>
          ))}
        </div>
      </fieldset>
    </div>
  );
}
