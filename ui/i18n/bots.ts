// The staff-bot dialogs speak two languages: Chinese for "zh", English otherwise.
import { bots as en } from "./en/bots";
import { bots as zh } from "./zh/bots";
import type { Lang } from "./index";

type Widen<T> = T extends string ? string : { [K in keyof T]: Widen<T[K]> };
export type BotsTexts = Widen<typeof en>;

export function botsTexts(lang: Lang): BotsTexts {
  return lang === "zh" ? zh : en;
}
