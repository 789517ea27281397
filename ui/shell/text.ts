import type { Lang } from "../i18n";
import { shellTexts as areaTexts } from "../i18n/shell";
import type { Dictionary } from "../i18n/types";

export type ShellLang = Lang;
export type ShellTexts = Dictionary["shell"];

/** The shell's texts for an interface language code. */
export function shellTexts(lang: ShellLang): ShellTexts {
  return areaTexts(lang);
}

/** Fill "{name}" placeholders of a text. */
export function fill(
  text: string,
  vars: Record<string, string | number>,
): string {
  return text.replace(/\{(\w+)\}/g, (whole, key: string) =>
    key in vars ? String(vars[key]) : whole,
  );
}
