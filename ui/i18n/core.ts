// The core texts in every language.
import { core as en } from "./en/core";
import { core as ja } from "./ja/core";
import { core as ko } from "./ko/core";
import { core as zh } from "./zh/core";
import { areaTables, t, type Lang } from "./index";
import type { Dictionary } from "./types";

export const coreTables = areaTables<"core">(en, zh, ja, ko);

export function coreTexts(lang: Lang): Dictionary["core"] {
  return t(lang, coreTables);
}
