export const rooms = {
  create: { title: "新しいルーム", name: "名前", members: "メンバー", cancel: "キャンセル", create: "ルームを作成" },
  entry: { role: "グループルーム", badge: "ルーム", preview: "グループチャット" },
};
