// Japanese: the "New room" dialog, the room roster entry and the organisation chart.
export const rooms = {
  create: {
    title: "新しいルーム",
    intro: "スタッフは 2 人以上。ツールは各自のもので、ルームに届くのは SendMessage だけです。",
    name: "名前",
    defaultName: "作戦室",
    description: "説明",
    descriptionPlaceholder: "このルームの目的（任意）",
    members: "メンバー",
    cancel: "キャンセル",
    create: "ルームを作成",
    creating: "作成中…",
  },
  entry: {
    role: "グループルーム",
    badge: "ルーム",
    preview: "グループチャット",
  },
  org: {
    title: "組織図 · ルームとスタッフ",
    openRoom: "ルーム {name} を開く",
    openBot: "ボット {name} を開く",
    rooms: "ルーム",
    staff: "スタッフ",
    links: "所属",
    none: "まだルームはありません。",
  },
};
