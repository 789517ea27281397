// Rules of the skills, memory and saved-fields dialogs, kept apart from the views.
import { errorText } from "../core/api/errors";
import type { Skill } from "../core/api/records";

export type SkillChip = "all" | "builtIn" | "mine";

/** Whether a skill shows under the chosen chip and search text. */
export function skillMatches(s: Skill, chip: SkillChip, query: string): boolean {
  if (chip === "builtIn" && !s.builtIn) return false;
  if (chip === "mine" && s.builtIn) return false;
  const q = query.toLowerCase();
  if (!q) return true;
  const hay = [s.name, s.nameZh, s.description, s.descriptionZh, (s.tags ?? []).join(" ")]
    .map((v) => v ?? "")
    .join("\n")
    .toLowerCase();
  return hay.includes(q);
}

/** The refusal codes the service puts in a skill error, in the order they win. */
export const SKILL_ERROR_CODES = ["name_taken", "builtin_readonly", "secret", "body_too_long", "name_too_long"] as const;
export type SkillErrorCode = (typeof SKILL_ERROR_CODES)[number];

/** The text shown for a skill failure: the first known code's text, else the message. */
export function skillErrorText(e: unknown, texts: Record<SkillErrorCode, string>): string {
  const message = errorText(e);
  const code = SKILL_ERROR_CODES.find((c) => message.includes(c));
  return code ? texts[code] : message;
}

/** Tags typed as "a, b,,c" → ["a", "b", "c"]. */
export function splitTags(text: string): string[] {
  return text
    .split(",")
    .map((t) => t.trim())
    .filter(Boolean);
}

const SECRET_KEY = /password|passwd|secret|token|api[_-]?key|credential|pin(?![a-z])/i;

/** Whether a saved field's key names something that should not be shown openly. */
export function isSecretKey(key: string): boolean {
  return SECRET_KEY.test(key);
}

export function maskValue(value: string): string {
  if (!value) return "";
  const chars = Array.from(value);
  return chars.length <= 4 ? "••••" : chars.slice(0, 2).join("") + "••••";
}
