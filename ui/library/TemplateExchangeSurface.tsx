// Template exchange: import, inspect, restore and delete workspace templates as JSON.
import { useState } from "react";
import type { Template } from "../core/api/records";
import { libraryTexts } from "../i18n/library";
import { PanelFrame } from "../kit/PanelFrame";
import { StatusBlock } from "../kit/StatusBlock";
import type { PanelProps } from "../shell/panels";
import { parseTemplate, restoreVersion, templateErrorText, templateJson } from "./rules";
import { useSurface } from "./useSurface";
import "./library.css";

export default function TemplateExchangeSurface({ session, onClose }: PanelProps) {
  const { client, lang } = session;
  const t = libraryTexts(lang);
  const x = t.templates;
  const zh = lang === "zh";
  const s = useSurface("templateExchangeList", (signal) => client.templateExchangeList({}, { signal }));
  const [selected, setSelected] = useState<string | null>(null);
  const [pasted, setPasted] = useState("");
  const [loadId, setLoadId] = useState("");
  const [version, setVersion] = useState("");
  const templates = s.data.data?.templates ?? [];
  const current = templates.find((tp) => tp.id === selected) ?? null;
  const restoreTo = restoreVersion(version);

  const load = () =>
    void s.run(async () => {
      const r = await client.templateExchangeGet(loadId.trim());
      setPasted(templateJson(r.template));
    });
  const importPasted = () => {
    const check = parseTemplate(pasted);
    if (!check.ok) return s.setError(check.code);
    void s.act(async () => {
      const r = await client.templateExchangeImport(check.value as Parameters<typeof client.templateExchangeImport>[0]);
      setSelected(r.template.id);
    });
  };
  const restore = (tp: Template, v: number) =>
    void s.act(async () => {
      const r = await client.templateExchangeRestore(tp.id, v);
      if (r.template) setSelected(r.template.id);
    });
  const remove = (tp: Template) =>
    void s.act(async () => {
      await client.templateExchangeDelete(tp.id);
      if (tp.id === selected) setSelected(null);
    });

  return (
    <PanelFrame title={x.title} onClose={onClose} lang={lang} size="wide" data={s.data.isPending ? s.data : undefined}>
      {s.error ? <StatusBlock kind="error" lang={lang} title={templateErrorText(s.error, x.errors)} /> : null}
      <p className="lib-muted">{x.intro}</p>
      {templates.length === 0 ? (
        <StatusBlock kind="empty" lang={lang} picture="library" title={x.emptyTitle} detail={x.emptyDetail} />
      ) : (
        <ul className="lib-list">
          {templates.map((tp) => (
            <li key={tp.id}>
              <button type="button" className="lib-row" aria-current={tp.id === selected} onClick={() => setSelected(tp.id)}>
                <span className="lib-row__title">{(zh && tp.nameZh) || tp.name}</span>
                <span className="lib-muted">
                  {tp.id}
                  {tp.version !== undefined ? ` · v${tp.version}` : ""}
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
      {current && (
        <section className="lib-form">
          <h3>{x.current}</h3>
          <p className="lib-muted">{(zh && current.summaryZh) || current.summary}</p>
          <textarea className="ds-input lib-json" readOnly value={templateJson(current)} aria-label={x.current} />
          <label className="ds-field">
            <span className="ds-field__label">{x.version}</span>
            <input className="ds-input" type="number" min={1} step={1} value={version} onChange={(e) => setVersion(e.target.value)} />
          </label>
          <div className="lib-actions">
            <button type="button" className="ds-btn" disabled={s.busy || restoreTo === null} onClick={() => restoreTo && restore(current, restoreTo)}>
              {t.common.restore}
            </button>
            <button type="button" className="ds-btn ds-btn--danger" disabled={s.busy} onClick={() => remove(current)}>
              {t.common.delete}
            </button>
          </div>
        </section>
      )}
      <section className="lib-form">
        <label className="ds-field">
          <span className="ds-field__label">{x.paste}</span>
          <textarea className="ds-input lib-json" value={pasted} onChange={(e) => setPasted(e.target.value)} />
        </label>
        <label className="ds-field">
          <span className="ds-field__label">{x.loadById}</span>
          <input className="ds-input" placeholder={x.idPlaceholder} value={loadId} onChange={(e) => setLoadId(e.target.value)} />
        </label>
        <div className="lib-actions">
          <button type="button" className="ds-btn" disabled={s.busy || !loadId.trim()} onClick={load}>
            {x.load}
          </button>
          <button type="button" className="ds-btn" onClick={onClose}>
            {t.common.close}
          </button>
          <button type="button" className="ds-btn ds-btn--primary" disabled={s.busy || !pasted.trim()} onClick={importPasted}>
            {x.import}
          </button>
        </div>
      </section>
    </PanelFrame>
  );
}
