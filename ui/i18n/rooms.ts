// The rooms texts in every language.
import { rooms as en } from "./en/rooms";
import { rooms as ja } from "./ja/rooms";
import { rooms as ko } from "./ko/rooms";
import { rooms as zh } from "./zh/rooms";
import { overlay, t, type Lang } from "./index";
import type { Widen } from "./types";

export type RoomsTexts = Widen<typeof en>;

const tables: Readonly<Record<Lang, RoomsTexts>> = { en, zh, ja: overlay<RoomsTexts>(en, ja), ko: overlay<RoomsTexts>(en, ko) };

export function roomsTexts(lang: Lang): RoomsTexts {
  return t(lang, tables);
}
