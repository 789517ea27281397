import type { PartialSection } from "../types";

// Japanese: the shared label table and the coordinator badge; every other shell text shows in English.
export const coordinatorBadge = "調整";

export const shell: PartialSection<"shell"> = {
  labels: {
    search: "検索",
    scenes: "シーン",
    confirm: "確認",
    apps: "アプリ",
    hidden: "非表示",
    mainChats: "メインチャット",
    sideChats: "サイドチャット",
    hide: "隠す",
    show: "表示",
    schedule: "スケジュール",
    add: "追加",
    planLinked: "プラン連携済み",
    planNotLinked: "プラン未連携",
    busy: "作業中",
    saves: "保存",
    memory: "メモリー",
    jumpPlaceholder: "人、チャット、スケジュールへ移動…",
    saveAsPlay: "プレイとして保存",
    tryNow: "試す",
    guide: "ガイド",
  },
  row: { coordinator: "調整" },
};
