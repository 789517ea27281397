import { conversations } from "./conversations";
import { core } from "./core";
import { shell } from "./shell";
import { signin } from "./signin";

/** The English dictionary: the reference every other language is checked against. */
export const en = { core, signin, shell, conversations };
