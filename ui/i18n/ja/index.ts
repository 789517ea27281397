import type { PartialDictionary } from "../types";
import { conversations } from "./conversations";
import { core } from "./core";
import { shell } from "./shell";

export const ja: PartialDictionary = { core, shell, conversations };
