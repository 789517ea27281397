// The account, usage and team panels' texts in every language.
import { account as en } from "./en/account";
import { account as ja } from "./ja/account";
import { account as ko } from "./ko/account";
import { account as zh } from "./zh/account";
import { overlay, t, type Lang } from "./index";
import type { Widen } from "./types";

export type AccountTexts = Widen<typeof en>;

const tables: Readonly<Record<Lang, AccountTexts>> = { en, zh, ja: overlay(en, ja), ko: overlay(en, ko) };

export function accountTexts(lang: Lang): AccountTexts {
  return t(lang, tables);
}
