// The skills, memory and saved-fields texts in every language.
import { skills as en } from "./en/skills";
import { skills as ja } from "./ja/skills";
import { skills as ko } from "./ko/skills";
import { skills as zh } from "./zh/skills";
import { overlay, t, type Lang } from "./index";

export type SkillsTexts = typeof en;

const tables: Readonly<Record<Lang, SkillsTexts>> = { en, zh, ja: overlay(en, ja), ko: overlay(en, ko) };

export function skillsTexts(lang: Lang): SkillsTexts {
  return t(lang, tables);
}

export { fill } from "./fill";
