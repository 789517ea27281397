import type { Dictionary } from "../types";

export const shell: Dictionary["shell"] = {};
