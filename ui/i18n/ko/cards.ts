import type { CardTexts } from "../en/cards";

// Shared labels only; every other text falls back to English.
export const cards: Partial<CardTexts> = {};
