// One skill read in full, with its earlier versions for own skills: each opens to its
// difference from the current steps and can be restored.
import { useState } from "react";
import type { Skill, SkillRevision } from "../core/api/records";
import type { SkillsTexts } from "../i18n/skills";
import { DiffView } from "./DiffView";
import { SkillChipLabel } from "./SkillRow";

interface Props {
  skill: Skill | undefined;
  zh: boolean;
  t: SkillsTexts["skills"];
  busy: boolean;
  run: (action: () => Promise<unknown>) => Promise<boolean>;
  loadRevisions: () => Promise<SkillRevision[]>;
  restore: (version: number) => Promise<void>;
  onBack: () => void;
}

export function SkillView({ skill, zh, t, busy, run, loadRevisions, restore, onBack }: Props) {
  const [revisions, setRevisions] = useState<SkillRevision[] | null>(null);
  const [open, setOpen] = useState(false);
  const [expanded, setExpanded] = useState<number | null>(null);

  const reload = () => run(async () => setRevisions(await loadRevisions()));
  const toggleHistory = () => {
    if (open) return setOpen(false);
    setOpen(true);
    void reload();
  };
  const onRestore = (version: number) =>
    run(async () => {
      await restore(version);
      setExpanded(null);
      setRevisions(await loadRevisions());
    });

  return (
    <div className="sk-view">
      {skill && (
        <>
          <div className="sk-row__meta">
            <SkillChipLabel skill={skill} t={t} />
            {skill.version !== undefined && <span className="sk-version">v{skill.version}</span>}
          </div>
          <h3 className="sk-view__name">{(zh && skill.nameZh) || skill.name}</h3>
          <p className="sk-muted">{(zh && skill.descriptionZh) || skill.description}</p>
          <pre className="sk-steps">{skill.instructions}</pre>
          {!skill.builtIn && (
            <button type="button" className="ds-btn ds-btn--sm" disabled={busy} onClick={toggleHistory} aria-expanded={open}>
              {open ? t.hideHistory : t.history}
              {!open && revisions ? ` (${revisions.length})` : ""}
            </button>
          )}
          {open && revisions && (
            <ul className="sk-revisions">
              {revisions.length === 0 && <li className="sk-muted">{t.noRevisions}</li>}
              {revisions.map((r) => (
                <li key={r.version} className="sk-revision">
                  <button
                    type="button"
                    className="sk-revision__head"
                    aria-expanded={expanded === r.version}
                    disabled={busy}
                    onClick={() => setExpanded(expanded === r.version ? null : r.version)}
                  >
                    <span className="sk-version">v{r.version}</span>
                    {r.savedAt && <span className="sk-muted">{new Date(r.savedAt).toLocaleString()}</span>}
                  </button>
                  {expanded === r.version && (
                    <div className="sk-revision__body">
                      <DiffView before={r.instructions ?? ""} after={skill.instructions ?? ""} t={t} />
                      <button
                        type="button"
                        className="ds-btn ds-btn--sm ds-btn--primary"
                        disabled={busy}
                        onClick={() => void onRestore(r.version)}
                      >
                        {t.restore}
                      </button>
                    </div>
                  )}
                </li>
              ))}
            </ul>
          )}
        </>
      )}
      <div className="sk-actions">
        <button type="button" className="ds-btn" disabled={busy} onClick={onBack}>
          {t.back}
        </button>
      </div>
    </div>
  );
}
