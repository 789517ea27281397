// The conversation texts for an interface language code, through the app's one
// text lookup (ui/i18n).

import { langOf } from "../i18n";
import { conversationsTexts } from "../i18n/conversations";
import type { ConversationTexts } from "../i18n/en/conversations";

export type { ConversationTexts };

export function conversationTexts(lang: string): ConversationTexts {
  return conversationsTexts(langOf(lang));
}

export const isZh = (lang: string) => lang.startsWith("zh");

/** The `…Zh` twin when the language is Chinese and it is not empty. */
export function pickZh(lang: string, en?: string, zh?: string): string {
  return isZh(lang) && zh ? zh : (en ?? "");
}
