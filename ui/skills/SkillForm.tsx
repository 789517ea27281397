// Writing a new skill or changing an own one.
import { useState } from "react";
import type { Skill } from "../core/api/records";
import type { SkillsTexts } from "../i18n/skills";
import { TextField } from "../kit/Field";
import { splitTags } from "./rules";

export interface SkillInput {
  name: string;
  description: string;
  instructions: string;
  tags: string[];
}

interface Props {
  skill?: Skill;
  t: SkillsTexts["skills"];
  busy: boolean;
  onSave: (input: SkillInput) => void;
  onCancel: () => void;
}

export function SkillForm({ skill, t, busy, onSave, onCancel }: Props) {
  const [name, setName] = useState(skill?.name ?? "");
  const [description, setDescription] = useState(skill?.description ?? "");
  const [steps, setSteps] = useState(skill?.instructions ?? "");
  const [tags, setTags] = useState((skill?.tags ?? []).join(", "));
  const ready = name.trim() !== "" && description.trim() !== "" && steps.trim() !== "";
  return (
    <form
      className="sk-form"
      onSubmit={(e) => {
        e.preventDefault();
        if (!ready || busy) return;
        onSave({ name: name.trim(), description: description.trim(), instructions: steps, tags: splitTags(tags) });
      }}
    >
      <TextField name="name" label={t.name} value={name} onChange={setName} maxLength={80} />
      <TextField name="description" label={t.whenToUse} value={description} onChange={setDescription} maxLength={300} multiline />
      <TextField
        name="instructions"
        label={t.steps}
        value={steps}
        onChange={setSteps}
        maxLength={8000}
        multiline
        placeholder={t.stepsPlaceholder}
      />
      <TextField name="tags" label={t.tags} value={tags} onChange={setTags} placeholder={t.tagsPlaceholder} />
      <div className="sk-actions">
        <button type="button" className="ds-btn" disabled={busy} onClick={onCancel}>
          {t.cancel}
        </button>
        <button type="submit" className="ds-btn ds-btn--primary" disabled={busy || !ready}>
          {t.save}
        </button>
      </div>
    </form>
  );
}
