import type { PartialSection } from "../types";

// The landing column shows in English.
export const signin: PartialSection<"signin"> = {
  gate: {
    signInTitle: "Morvex でサインイン",
    signInText:
      "サインイン後は一人のアシスタントと話すだけ。仕事の進め方を覚え、終わっていない目標は続きます。メールと支払いはあなたの確認を待ちます。",
    signIn: "ログイン",
    pricing: "料金",
    tokenHint:
      "アプリに戻らない場合：ブラウザのページに表示されたトークンを貼り付けてください",
    tokenFold: "ブラウザから戻らない？",
    tokenPlaceholder: "セッショントークン",
    connect: "接続",
  },
};
