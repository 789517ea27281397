import type { Dictionary } from "../types";
import { conversations } from "./conversations";
import { core } from "./core";
import { shell } from "./shell";

export const zh: Dictionary = { core, shell, conversations };
