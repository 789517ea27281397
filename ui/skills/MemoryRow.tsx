// One memory: its scope and tier, the text that turns into an input on click, and
// the tier moves and "Forget".
import { useState } from "react";
import type { Memory } from "../core/api/records";
import { fill, type SkillsTexts } from "../i18n/skills";

interface Props {
  memory: Memory;
  t: SkillsTexts["memory"];
  busy: boolean;
  onText: (text: string) => void;
  onTier: (tier: "profile" | "log") => void;
  onForget: () => void;
}

export function MemoryRow({ memory: m, t, busy, onText, onTier, onForget }: Props) {
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(m.text);
  const tier = m.tier ?? "note";
  const leave = () => {
    setEditing(false);
    const text = draft.trim();
    if (text && text !== m.text) onText(text);
  };
  return (
    <li className="sk-mem-row">
      <div className="sk-row__meta">
        <span className="sk-chip">{t.scopes[m.scope ?? "user"]}</span>
        <span className="sk-chip is-mine">{t.tiers[tier]}</span>
        {(m.hits ?? 0) > 0 && <span className="sk-version">{fill(t.hits, { n: m.hits ?? 0 })}</span>}
        {m.botId && <span className="sk-version">{m.botId}</span>}
      </div>
      {editing ? (
        <input
          className="ds-input"
          autoFocus
          value={draft}
          aria-label={t.title}
          onChange={(e) => setDraft(e.target.value)}
          onBlur={leave}
          onKeyDown={(e) => {
            if (e.key === "Enter") e.currentTarget.blur();
          }}
        />
      ) : (
        <button
          type="button"
          className="sk-mem-text"
          disabled={busy}
          onClick={() => {
            setDraft(m.text);
            setEditing(true);
          }}
        >
          {m.text}
        </button>
      )}
      <div className="sk-row__buttons">
        {tier !== "profile" && (
          <button type="button" className="ds-btn ds-btn--sm" disabled={busy} onClick={() => onTier("profile")}>
            {t.makeProfile}
          </button>
        )}
        {tier !== "log" && (
          <button type="button" className="ds-btn ds-btn--sm" disabled={busy} onClick={() => onTier("log")}>
            {t.makeLog}
          </button>
        )}
        <button type="button" className="ds-btn ds-btn--sm ds-btn--danger" disabled={busy} onClick={onForget}>
          {t.forget}
        </button>
      </div>
    </li>
  );
}
