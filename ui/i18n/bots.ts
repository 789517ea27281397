// The staff-bot dialogs in every interface language.
import { bots as en } from "./en/bots";
import { bots as ja } from "./ja/bots";
import { bots as ko } from "./ko/bots";
import { bots as zh } from "./zh/bots";
import { t, type Lang } from "./index";
import type { Widen } from "./types";

export type BotsTexts = Widen<typeof en>;

const tables: Readonly<Record<Lang, BotsTexts>> = { en, zh, ja, ko };

export function botsTexts(lang: Lang): BotsTexts {
  return t(lang, tables);
}
