// The Extensions and Sign-in apps texts in every language.
import { extensions as en } from "./en/extensions";
import { extensions as ja } from "./ja/extensions";
import { extensions as ko } from "./ko/extensions";
import { extensions as zh } from "./zh/extensions";
import { overlay, t, type Lang } from "./index";

export type ExtensionsTexts = typeof en;

const tables: Readonly<Record<Lang, ExtensionsTexts>> = { en, zh, ja: overlay(en, ja), ko: overlay(en, ko) };

export function extensionsTexts(lang: Lang): ExtensionsTexts {
  return t(lang, tables);
}

export { fill } from "./fill";
