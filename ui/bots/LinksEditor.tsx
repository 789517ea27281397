// The editor's links: the list with remove buttons, the suggested service pages,
// and a label + address row checked before it is added.
import { useState } from "react";
import type { ExtraLink } from "../core/api/records";
import type { BotsTexts } from "../i18n/bots";
import { isPresent, normaliseLink, suggestedLinks, validLabel } from "../core/botLinks";

interface Props {
  t: BotsTexts;
  zh: boolean;
  origin: string;
  links: ExtraLink[];
  onChange: (links: ExtraLink[]) => void;
}

export function LinksEditor({ t, zh, origin, links, onChange }: Props) {
  const [label, setLabel] = useState("");
  const [url, setUrl] = useState("");
  const [invalid, setInvalid] = useState(false);
  const domain = origin.replace(/^https?:\/\//, "").replace(/:\d+$/, "");
  const shown = (l: ExtraLink) => (zh && l.labelZh) || l.label || l.url;

  const add = () => {
    const stored = normaliseLink(url, origin);
    const name = label.trim() || t.links.defaultLabel;
    if (!stored || !validLabel(name)) return setInvalid(true);
    setInvalid(false);
    setUrl("");
    setLabel("");
    if (links.some((l) => l.url === stored)) return;
    onChange([...links, { label: name, ...(zh ? { labelZh: name } : {}), url: stored }]);
  };

  return (
    <fieldset className="bt-group bt-links">
      <legend>{t.links.title}</legend>
      <p className="bt-muted">{t.links.hint.replace("{domain}", domain)}</p>
      {links.length > 0 && (
        <ul className="bt-link-list">
          {links.map((l) => (
            <li key={l.url}>
              <span className="bt-link-label">{shown(l)}</span>
              <span className="bt-link-url">{l.url}</span>
              <button type="button" className="bt-x" aria-label={t.links.remove.replace("{label}", shown(l))}
                onClick={() => onChange(links.filter((x) => x.url !== l.url))}>
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="bt-tools">
        {suggestedLinks(origin, t.links.suggest, zh)
          .filter((s) => !isPresent(links, s.url))
          .map((s) => (
            <button key={s.url} type="button" className="bt-chip" onClick={() => onChange([...links, s])}>
              + {shown(s)}
            </button>
          ))}
      </div>
      <div className="bt-link-row">
        <input className="ds-input" aria-label={t.links.label} placeholder={t.links.defaultLabel} value={label}
          maxLength={48} onChange={(e) => setLabel(e.target.value)} />
        <input className="ds-input" aria-label={t.links.url} placeholder="https://… /bot/…" value={url}
          aria-invalid={invalid || undefined} onChange={(e) => { setUrl(e.target.value); setInvalid(false); }}
          onKeyDown={(e) => { if (e.key === "Enter") { e.preventDefault(); add(); } }} />
        <button type="button" className="ds-btn ds-btn--sm" disabled={!url.trim()} onClick={add}>
          {t.links.add}
        </button>
      </div>
      {invalid && <p className="bt-error" role="alert">{t.links.invalid.replace("{domain}", domain)}</p>}
    </fieldset>
  );
}
