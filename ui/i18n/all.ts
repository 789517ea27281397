// Every area at once, for checks that look across the dictionaries. Screens use
// the area modules (./core, ./shell, ./conversations) so each loads only its own.
import type { Dictionary } from "./types";
import { conversationsTables } from "./conversations";
import { coreTables } from "./core";
import type { Lang } from "./index";
import { shellTables } from "./shell";
import { signinTables } from "./signin";

export function dictionary(lang: Lang): Dictionary {
  return { core: coreTables[lang], signin: signinTables[lang], shell: shellTables[lang], conversations: conversationsTables[lang] as unknown as Dictionary["conversations"] };
}
