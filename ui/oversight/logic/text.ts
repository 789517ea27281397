// Small text helpers shared by the oversight screens.
import type { Lang } from "../../i18n";

/** Fill "{name}" placeholders of a text. */
export function fill(text: string, vars: Record<string, string | number>): string {
  return text.replace(/\{(\w+)\}/g, (whole, key: string) => (key in vars ? String(vars[key]) : whole));
}

/** The date-format locale of an interface language. */
export function localeOf(lang: Lang): string {
  return lang === "zh" ? "zh-CN" : lang === "ja" ? "ja-JP" : lang === "ko" ? "ko-KR" : "en-US";
}

/** Chinese text when the interface is Chinese and there is one, else the plain text. */
export function pick(lang: Lang, plain: string | undefined, zh: string | undefined): string {
  return (lang === "zh" && zh ? zh : plain) ?? "";
}

/** "One" or "many" form by count. */
export function plural(n: number, one: string, many: string): string {
  return fill(n === 1 ? one : many, { n });
}
