// The card texts in every language (some are functions of a count, so the area keeps
// its own English type, as the conversation area does).
import { cards as en, type CardTexts } from "./en/cards";
import { cards as ja } from "./ja/cards";
import { cards as ko } from "./ko/cards";
import { cards as zh } from "./zh/cards";
import { t, type Lang } from "./index";

export type { CardTexts };

export const cardsTables: Readonly<Record<Lang, CardTexts>> = {
  en,
  zh,
  ja: { ...en, ...ja },
  ko: { ...en, ...ko },
};

export function cardsTexts(lang: Lang): CardTexts {
  return t(lang, cardsTables);
}
