// The mail panel's texts in every language.
import { mail as en } from "./en/mail";
import { mail as ja } from "./ja/mail";
import { mail as ko } from "./ko/mail";
import { mail as zh } from "./zh/mail";
import { overlay, t, type Lang } from "./index";
import type { Widen } from "./types";

export type MailTexts = Widen<typeof en>;

const tables: Readonly<Record<Lang, MailTexts>> = { en, zh, ja: overlay(en, ja), ko: overlay(en, ko) };

export function mailTexts(lang: Lang): MailTexts {
  return t(lang, tables);
}
