// The notification centre's texts in every language.
import { notifications as en } from "./en/notifications";
import { notifications as ja } from "./ja/notifications";
import { notifications as ko } from "./ko/notifications";
import { notifications as zh } from "./zh/notifications";
import { overlay, t, type Lang } from "./index";
import type { Widen } from "./types";

export type NotificationTexts = Widen<typeof en>;

const tables: Readonly<Record<Lang, NotificationTexts>> = { en, zh, ja: overlay(en, ja), ko: overlay(en, ko) };

export function notificationTexts(lang: Lang): NotificationTexts {
  return t(lang, tables);
}
