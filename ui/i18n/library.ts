// The library surfaces' texts in every language.
import { library as en } from "./en/library";
import { library as ja } from "./ja/library";
import { library as ko } from "./ko/library";
import { library as zh } from "./zh/library";
import { overlay, t, type Lang } from "./index";

export type LibraryTexts = typeof en;

const tables: Readonly<Record<Lang, LibraryTexts>> = { en, zh, ja: overlay(en, ja), ko: overlay(en, ko) };

export function libraryTexts(lang: Lang): LibraryTexts {
  return t(lang, tables);
}
