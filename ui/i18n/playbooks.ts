// The scenario gallery's and the first-run welcome's texts in every language.
import { playbooks as en } from "./en/playbooks";
import { playbooks as ja } from "./ja/playbooks";
import { playbooks as ko } from "./ko/playbooks";
import { playbooks as zh } from "./zh/playbooks";
import { overlay, t, type Lang } from "./index";
import type { Widen } from "./types";

export type PlaybookTexts = Widen<typeof en>;

const tables: Readonly<Record<Lang, PlaybookTexts>> = { en, zh, ja: overlay(en, ja), ko: overlay(en, ko) };

export function playbookTexts(lang: Lang): PlaybookTexts {
  return t(lang, tables);
}
