import type { PartialDictionary } from "../types";
import { conversations } from "./conversations";
import { core } from "./core";
import { shell } from "./shell";
import { signin } from "./signin";

export const ko: PartialDictionary = { core, signin, shell, conversations };
