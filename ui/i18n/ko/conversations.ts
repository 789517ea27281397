import type { ConversationTexts } from "../en/conversations";

// Shared labels only; every other text falls back to English.
export const conversations: Partial<ConversationTexts> = {
  placeholder: (name) => `${name}에게 메시지 · /플레이 @동료`,
  placeholderFrontDoor: "어시스턴트에게 메시지…",
  placeholderRunning: "보내면 방향 전환 · Stop now로 중지",
  moreActions: "더 보기",
  invite: "초대",
};
