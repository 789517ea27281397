// The Apps dialog's and its Features tab's texts in every language.
import { apps as en } from "./en/apps";
import { apps as ja } from "./ja/apps";
import { apps as ko } from "./ko/apps";
import { apps as zh } from "./zh/apps";
import { overlay, t, type Lang } from "./index";
import type { Widen } from "./types";

export type AppsTexts = Widen<typeof en>;

const tables: Readonly<Record<Lang, AppsTexts>> = { en, zh, ja: overlay(en, ja), ko: overlay(en, ko) };

export function appsTexts(lang: Lang): AppsTexts {
  return t(lang, tables);
}
