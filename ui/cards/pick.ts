/** The Chinese twin when the language is Chinese and it is not empty. */
export function pickZh(lang: string, en?: string, zh?: string): string {
  return lang.startsWith("zh") && zh ? zh : (en ?? "");
}
