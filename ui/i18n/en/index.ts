import { conversations } from "./conversations";
import { core } from "./core";
import { shell } from "./shell";

/** The English dictionary: the reference every other language is checked against. */
export const en = { core, shell, conversations };
