// The shell texts in every language.
import { shell as en } from "./en/shell";
import { shell as ja } from "./ja/shell";
import { shell as ko } from "./ko/shell";
import { shell as zh } from "./zh/shell";
import { areaTables, t, type Lang } from "./index";
import type { Dictionary } from "./types";

export const shellTables = areaTables<"shell">(en, zh, ja, ko);

export function shellTexts(lang: Lang): Dictionary["shell"] {
  return t(lang, shellTables);
}
