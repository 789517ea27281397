// The voice texts in every language.
import { voice as en } from "./en/voice";
import { voice as ja } from "./ja/voice";
import { voice as ko } from "./ko/voice";
import { voice as zh } from "./zh/voice";
import { t, type Lang } from "./index";
import type { Widen } from "./types";

export type VoiceTexts = Widen<typeof en>;

const tables: Readonly<Record<Lang, VoiceTexts>> = { en, zh, ja, ko };

export function voiceTexts(lang: Lang): VoiceTexts {
  return t(lang, tables);
}

export { fill } from "./fill";
