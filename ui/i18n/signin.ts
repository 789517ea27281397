// The desktop sign-in gate's landing texts in every language; loaded with that gate.
import { signin as en } from "./en/signin";
import { signin as ja } from "./ja/signin";
import { signin as ko } from "./ko/signin";
import { signin as zh } from "./zh/signin";
import { areaTables, t, type Lang } from "./index";
import type { Dictionary } from "./types";

export const signinTables = areaTables<"signin">(en, zh, ja, ko);

export function signinTexts(lang: Lang): Dictionary["signin"] {
  return t(lang, signinTables);
}
