import type { Dictionary } from "../types";
import { conversations } from "./conversations";
import { core } from "./core";
import { shell } from "./shell";
import { signin } from "./signin";

export const zh: Dictionary = { core, signin, shell, conversations };
