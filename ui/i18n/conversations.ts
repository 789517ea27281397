// The conversation texts in every language. Some are functions of a count, so
// the area keeps its own English type rather than the widened dictionary's.
import { conversations as en, type ConversationTexts } from "./en/conversations";
import { conversations as ja } from "./ja/conversations";
import { conversations as ko } from "./ko/conversations";
import { conversations as zh } from "./zh/conversations";
import { t, type Lang } from "./index";

export const conversationsTables: Readonly<Record<Lang, ConversationTexts>> = {
  en,
  zh,
  ja: { ...en, ...ja },
  ko: { ...en, ...ko },
};

export function conversationsTexts(lang: Lang): ConversationTexts {
  return t(lang, conversationsTables);
}
