// The staff-bot dialogs' rules: their choices, starting values and what they send.
import type { StaffBot } from "../core/api/records";
import { faceShape, type ShapeKey } from "../kit/faces";

export const SWATCHES = ["#7C3AED", "#0EA5E9", "#10B981", "#F97316", "#EF4444", "#EC4899", "#6366F1", "#14B8A6"];
export const TOOL_KEYS = ["browser", "email", "calendar", "files", "slack", "crm", "sheets", "code"];
export const DEFAULT_TOOLS = ["browser", "files"];
export const CHAT_MODELS = [
  "auto",
  "morvex",
  "morvex-2.1",
  "morvex-2.1-fast",
  "morvex-2.1-pro",
  "morvex-2.1-rev",
  "morvex-2.1-search",
];

export interface BotDraft {
  name: string;
  role: string;
  prompt: string;
  shape: ShapeKey;
  color: string;
  tools: string[];
}

export const emptyDraft = (): BotDraft => ({
  name: "",
  role: "",
  prompt: "",
  shape: "blob",
  color: SWATCHES[0],
  tools: [...DEFAULT_TOOLS],
});

/** The editor's starting values for a bot, in the dialog's language. */
export function draftOf(bot: StaffBot, zh: boolean): BotDraft {
  const tools = Array.isArray(bot.tools) && bot.tools.length ? [...bot.tools] : [...DEFAULT_TOOLS];
  return {
    name: (zh ? bot.nameZh : undefined) || bot.name || "",
    role: (zh ? bot.roleZh : undefined) || bot.role || "",
    prompt: bot.systemPrompt ?? "",
    shape: faceShape(bot.shape ?? bot.face?.shape, bot.icon ?? bot.face?.icon),
    color: bot.color || bot.face?.color || SWATCHES[0],
    tools,
  };
}

/** The chat models offered: the service's that this program knows, in its order; all when none remain. */
export function offeredModels(serviceIds: readonly string[]): string[] {
  const known = serviceIds.filter((id, i) => CHAT_MODELS.includes(id) && serviceIds.indexOf(id) === i);
  return known.length ? known : CHAT_MODELS;
}

export function toggle(list: readonly string[], key: string): string[] {
  return list.includes(key) ? list.filter((k) => k !== key) : [...list, key];
}

/** The fields both dialogs send: one text for both languages, fallbacks for blanks. */
export function draftBody(d: BotDraft, fallback: { role: string; prompt: string }) {
  const name = d.name.trim();
  const role = d.role.trim() || fallback.role;
  return {
    name,
    nameZh: name,
    role,
    roleZh: role,
    color: d.color,
    shape: d.shape,
    tools: d.tools,
    systemPrompt: d.prompt.trim() || fallback.prompt.replace("{name}", name),
  };
}
