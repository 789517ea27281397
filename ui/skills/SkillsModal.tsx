// The skills dialog: the shared catalogue with search and chips, one skill in full
// with its history, and the form for own skills.
import { useState } from "react";
import type { Skill } from "../core/api/records";
import { useEventBus } from "../core/events";
import { opKey, useOp, useQueryClient } from "../core/query";
import { fill, skillsTexts } from "../i18n/skills";
import { PanelFrame } from "../kit/PanelFrame";
import { useBusy } from "../kit/useBusy";
import type { PanelProps } from "../shell/panels";
import { skillErrorText, skillMatches, type SkillChip } from "./rules";
import { SkillForm, type SkillInput } from "./SkillForm";
import { SkillRow } from "./SkillRow";
import { SkillView } from "./SkillView";
import "./skills.css";

type Mode = { kind: "list" } | { kind: "view"; id: string } | { kind: "edit"; skill?: Skill };
const CHIPS: SkillChip[] = ["all", "builtIn", "mine"];

export default function SkillsModal({ session, onClose }: PanelProps) {
  const { client, lang } = session;
  const t = skillsTexts(lang).skills;
  const zh = lang === "zh";
  const qc = useQueryClient();
  const bus = useEventBus();
  const { busy, error, run } = useBusy();
  const [mode, setMode] = useState<Mode>({ kind: "list" });
  const [chip, setChip] = useState<SkillChip>("all");
  const [query, setQuery] = useState("");

  const list = useOp("skills", (signal) => client.skills({}, { signal }));
  const viewId = mode.kind === "view" ? mode.id : "";
  const shown = useOp("getSkill", (signal) => client.getSkill(viewId, {}, { signal }), [viewId], { enabled: !!viewId });

  const changed = async () => {
    await qc.invalidateQueries({ queryKey: opKey("skills") });
    bus.emit("skillsChanged", {});
  };
  const save = (input: SkillInput, skill?: Skill) =>
    run(async () => {
      if (skill) await client.updateSkill(skill.id, input);
      else await client.createSkill(input);
      await changed();
      setMode({ kind: "list" });
    });
  const remove = (s: Skill) => {
    if (!window.confirm(fill(t.confirmDelete, { name: s.name }))) return;
    void run(async () => {
      await client.deleteSkill(s.id);
      await changed();
    });
  };

  const skills = (list.data?.skills ?? []).filter((s) => skillMatches(s, chip, query));
  const footer =
    mode.kind === "list" ? (
      <>
        <button type="button" className="ds-btn" onClick={onClose}>
          {t.done}
        </button>
        <button type="button" className="ds-btn ds-btn--primary" disabled={busy} onClick={() => setMode({ kind: "edit" })}>
          {t.newSkill}
        </button>
      </>
    ) : undefined;

  return (
    <PanelFrame title={t.title} onClose={onClose} lang={lang} data={mode.kind === "list" ? list : undefined} footer={footer}>
      {error ? (
        <p className="sk-error" role="alert">
          {skillErrorText(error, t.errors)}
        </p>
      ) : null}
      {mode.kind === "list" && (
        <>
          <p className="sk-muted">{t.intro}</p>
          <div className="sk-filters">
            <input
              className="ds-input"
              type="search"
              placeholder={t.search}
              aria-label={t.search}
              value={query}
              onChange={(e) => setQuery(e.target.value)}
            />
            <div className="sk-chips" role="group">
              {CHIPS.map((c) => (
                <button key={c} type="button" className="sk-chip-btn" aria-pressed={chip === c} onClick={() => setChip(c)}>
                  {t.chips[c]}
                </button>
              ))}
            </div>
          </div>
          {skills.length === 0 ? (
            <p className="sk-muted">{t.empty}</p>
          ) : (
            <ul className="sk-list">
              {skills.map((s) => (
                <SkillRow
                  key={s.id}
                  skill={s}
                  zh={zh}
                  t={t}
                  busy={busy}
                  onView={() => setMode({ kind: "view", id: s.id })}
                  onEdit={() => setMode({ kind: "edit", skill: s })}
                  onDelete={() => remove(s)}
                />
              ))}
            </ul>
          )}
        </>
      )}
      {mode.kind === "view" && (
        <SkillView
          key={mode.id}
          skill={shown.data?.skill}
          zh={zh}
          t={t}
          busy={busy}
          run={run}
          loadRevisions={async () => (await client.skillRevisions(mode.id)).revisions}
          restore={async (version) => {
            const r = await client.restoreSkillRevision(mode.id, version);
            qc.setQueryData(opKey("getSkill", [mode.id]), r);
            await changed();
          }}
          onBack={() => setMode({ kind: "list" })}
        />
      )}
      {mode.kind === "edit" && (
        <SkillForm
          skill={mode.skill}
          t={t}
          busy={busy}
          onSave={(input) => void save(input, mode.skill)}
          onCancel={() => setMode({ kind: "list" })}
        />
      )}
    </PanelFrame>
  );
}
