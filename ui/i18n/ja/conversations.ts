import type { ConversationTexts } from "../en/conversations";

// Shared labels only; every other text falls back to English.
export const conversations: Partial<ConversationTexts> = {
  placeholder: (name) => `${name} にメッセージ · /プレイ @チームメイト`,
  placeholderFrontDoor: "アシスタントにメッセージ…",
  placeholderRunning: "送信で方向転換 · Stop now で停止",
  moreActions: "その他の操作",
  invite: "招待",
};
