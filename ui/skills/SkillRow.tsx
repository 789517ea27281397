// One line of the skills list.
import type { Skill } from "../core/api/records";
import type { SkillsTexts } from "../i18n/skills";

export function SkillChipLabel({ skill, t }: { skill: Skill; t: SkillsTexts["skills"] }) {
  return <span className={`sk-chip${skill.builtIn ? "" : " is-mine"}`}>{skill.builtIn ? t.chips.builtIn : t.chips.mine}</span>;
}

interface Props {
  skill: Skill;
  zh: boolean;
  t: SkillsTexts["skills"];
  busy: boolean;
  onView: () => void;
  onEdit: () => void;
  onDelete: () => void;
}

export function SkillRow({ skill, zh, t, busy, onView, onEdit, onDelete }: Props) {
  return (
    <li className="sk-row">
      <div className="sk-row__text">
        <div className="sk-row__meta">
          <SkillChipLabel skill={skill} t={t} />
          {skill.version !== undefined && <span className="sk-version">v{skill.version}</span>}
          <span className="sk-row__name">{(zh && skill.nameZh) || skill.name}</span>
        </div>
        <p className="sk-muted">{(zh && skill.descriptionZh) || skill.description}</p>
      </div>
      <div className="sk-row__buttons">
        <button type="button" className="ds-btn ds-btn--sm" disabled={busy} onClick={onView}>
          {t.view}
        </button>
        {!skill.builtIn && (
          <>
            <button type="button" className="ds-btn ds-btn--sm" disabled={busy} onClick={onEdit}>
              {t.edit}
            </button>
            <button type="button" className="ds-btn ds-btn--sm ds-btn--danger" disabled={busy} onClick={onDelete}>
              {t.delete}
            </button>
          </>
        )}
      </div>
    </li>
  );
}
