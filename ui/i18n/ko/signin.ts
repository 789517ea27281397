import type { PartialSection } from "../types";

// The landing column shows in English.
export const signin: PartialSection<"signin"> = {};
