import type { Dictionary } from "../types";

export const conversations: Dictionary["conversations"] = {};
