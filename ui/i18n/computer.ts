// The computer pane's, permissions' and devices' texts in every language.
import { computer as en } from "./en/computer";
import { computer as ja } from "./ja/computer";
import { computer as ko } from "./ko/computer";
import { computer as zh } from "./zh/computer";
import { overlay, t, type Lang } from "./index";

export { fill } from "./fill";

export type ComputerTexts = typeof en;

const tables: Readonly<Record<Lang, ComputerTexts>> = {
  en,
  zh: overlay(en, zh),
  ja: overlay(en, ja),
  ko: overlay(en, ko),
};

export function computerTexts(lang: Lang): ComputerTexts {
  return t(lang, tables);
}

