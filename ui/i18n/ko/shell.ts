import type { PartialSection } from "../types";

// Shared labels only; every other shell text shows in English.
export const sharedLabels = {};
export const coordinatorBadge = "조율";
export const shell: PartialSection<"shell"> = {};
