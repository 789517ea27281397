// The conversation texts for an interface language code.

import {
  conversations as en,
  type ConversationTexts,
} from "../i18n/en/conversations";
import { conversations as zh } from "../i18n/zh/conversations";
import { conversations as ja } from "../i18n/ja/conversations";
import { conversations as ko } from "../i18n/ko/conversations";

export type { ConversationTexts };

const jaTexts: ConversationTexts = { ...en, ...ja };
const koTexts: ConversationTexts = { ...en, ...ko };

export function conversationTexts(lang: string): ConversationTexts {
  if (lang.startsWith("zh")) return zh;
  if (lang.startsWith("ja")) return jaTexts;
  if (lang.startsWith("ko")) return koTexts;
  return en;
}

export const isZh = (lang: string) => lang.startsWith("zh");

/** The `…Zh` twin when the language is Chinese and it is not empty. */
export function pickZh(lang: string, en?: string, zh?: string): string {
  return isZh(lang) && zh ? zh : (en ?? "");
}
