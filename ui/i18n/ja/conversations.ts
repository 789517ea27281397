import type { PartialSection } from "../types";

// Shared labels only; every other text falls back to English.
export const conversations: PartialSection<"conversations"> = {};
