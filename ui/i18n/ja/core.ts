import type { PartialSection } from "../types";

// Gate, session and error texts; the mark and the product name stay as in English.
export const core: PartialSection<"core"> = {
  gate: {
    loading: "仕事アシスタントを開いています…",
    tagline: "あなたの仕事アシスタント · 一度言えば、続けてくれる",
    retry: "再試行",
    errorTitle: "クラウドに接続できません",
    macDownload: "Mac 版を入手",
    windowsDownload: "Windows 版を入手",
    features: [
      { title: "ひとつの窓口", text: "ほかの役割は後ろに控え、必要に応じて割り振られます" },
      { title: "アカウントのコンピューター", text: "すべての Bot が共有する Morvex OS · ブラウザ、スクリーンショット、定期実行" },
      { title: "アプリと承認", text: "本物の Gmail / Drive / Calendar OAuth · 人が最終確認" },
    ],
  },
  errors: {
    remedies: {
      login: { title: "ログインが必要です", action: "ログイン" },
      retry: { title: "一時的な失敗", action: "再試行" },
      upgrade: { title: "枠不足", action: "料金" },
      switch_model: { title: "公式モデルに切替", action: "モデル変更" },
      dismiss: { title: "エラー", action: "閉じる" },
    },
    networkBody: "ネットワークに接続できませんでした。再試行してください。",
    stopped: "停止しました",
    tryAgain: "もう一度お試しください。",
  },
  session: {
    cloudTimeout: "クラウドの応答がタイムアウトしました — 再試行",
    oauthFailed: "OAuth に失敗しました：",
    unknownReason: "不明",
  },
};
