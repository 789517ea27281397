// The oversight texts in every language (routines, runs, work, approvals, audit).
import { oversight as en, type OversightTexts } from "./en/oversight";
import { oversight as ja } from "./ja/oversight";
import { oversight as ko } from "./ko/oversight";
import { oversight as zh } from "./zh/oversight";
import { overlay, t, type Lang } from "./index";

export type { OversightTexts };

type Partial2<T> = { [K in keyof T]?: T[K] extends string ? string : Partial2<T[K]> };
/** Japanese and Korean hold only some texts; the rest shows in English. */
export type OversightPartial = Partial2<OversightTexts>;

export const oversightTables: Readonly<Record<Lang, OversightTexts>> = {
  en,
  zh,
  ja: overlay(en, ja),
  ko: overlay(en, ko),
};

export function oversightTexts(lang: Lang): OversightTexts {
  return t(lang, oversightTables);
}
