// Conversation texts (timeline, composer, cards, rooms, voice). Filled by the conversation area.
export const conversations = {};
export type ConversationTexts = typeof conversations;
