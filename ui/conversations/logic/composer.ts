// Pure rules of the composer: stop phrases, reply quotes, the "/" and "@" menus,
// attachment limits and the text of an attachments-only message.

import type { MessageAttachment } from "../types";

const STOP_PHRASES = new Set([
  "stop now",
  "stop",
  "halt",
  "马上停止",
  "立刻停止",
  "现在停止",
  "先停",
  "停下来",
]);

export function isStopPhrase(text: string): boolean {
  const normal = text
    .toLowerCase()
    .replace(/[.!！。]+$/u, "")
    .replace(/\s+/g, " ")
    .trim();
  return STOP_PHRASES.has(normal);
}

/** "> "-prefixed quote of the first 240 characters of the trimmed quoted text. */
export function buildQuote(quoted: string): string {
  return quoted
    .trim()
    .slice(0, 240)
    .split("\n")
    .map((line) => `> ${line.trim()}`)
    .join("\n");
}

export function withQuote(quoted: string | null, text: string): string {
  return quoted ? `${buildQuote(quoted)}\n\n${text}` : text;
}

export function attachmentsOnlyText(attachments: MessageAttachment[]): string {
  return attachments.map((a) => `📎 ${a.name}`).join("\n");
}

export const FILES_PER_PICK = 6;
export const MAX_PENDING = 8;

export function attachmentTile(
  kind: string | undefined,
): "PDF" | "IMG" | "FILE" {
  return kind === "pdf" ? "PDF" : kind === "image" ? "IMG" : "FILE";
}

// --- the "/" and "@" menu -------------------------------------------------------------

export type MenuKind =
  "mode" | "bg" | "skill" | "bot" | "group" | "routine" | "plugin";

export interface MenuItem {
  kind: MenuKind;
  id: string;
  label: string;
  labelZh?: string;
  hint?: string;
  hintZh?: string;
  /** Text replacing the typed word. */
  insert: string;
  mode?: "agent" | "plan" | "chat";
  skillId?: string;
}

export interface MenuWord {
  trigger: "/" | "@";
  query: string;
  start: number;
}

/** The last word of the input when it opens a menu. */
export function menuWord(input: string): MenuWord | null {
  const match = /(\S*)$/.exec(input);
  const word = match ? match[1] : "";
  if (!word || (word[0] !== "/" && word[0] !== "@")) return null;
  return {
    trigger: word[0] as "/" | "@",
    query: word.slice(1),
    start: input.length - word.length,
  };
}

export interface SkillRef {
  id: string;
  name: string;
  nameZh?: string;
  description?: string;
  descriptionZh?: string;
}

export function commandItems(skills: SkillRef[]): MenuItem[] {
  return [
    {
      kind: "mode",
      id: "agent",
      label: "Agent",
      labelZh: "代理",
      hint: "Multi-step tools + computer",
      hintZh: "多步工具 + 电脑",
      insert: "",
      mode: "agent",
    },
    {
      kind: "bg",
      id: "bg",
      label: "/bg Background",
      labelZh: "/bg 后台",
      hint: "Ack now, runs in background with progress",
      hintZh: "立即确认，后台运行并汇报进度",
      insert: "/bg ",
    },
    {
      kind: "mode",
      id: "plan",
      label: "Plan",
      labelZh: "计划",
      hint: "Outline first",
      hintZh: "先列步骤",
      insert: "",
      mode: "plan",
    },
    {
      kind: "mode",
      id: "chat",
      label: "Chat",
      labelZh: "聊天",
      hint: "Single-turn reply",
      hintZh: "单轮回复",
      insert: "",
      mode: "chat",
    },
    ...skills.map<MenuItem>((s) => ({
      kind: "skill",
      id: s.id,
      label: s.name,
      labelZh: s.nameZh,
      hint: s.description,
      hintZh: s.descriptionZh,
      insert: "",
      skillId: s.id,
    })),
  ];
}

export interface MentionSources {
  roster: {
    id: string;
    name?: string;
    nameZh?: string;
    role?: string;
    roleZh?: string;
    memberIds?: string[];
  }[];
  currentBotId: string;
  routines: { id: string; title?: string }[];
  plugins: { id: string; name?: string }[];
}

export function mentionItems({
  roster,
  currentBotId,
  routines,
  plugins,
}: MentionSources): MenuItem[] {
  const rooms = (id: string) => id.startsWith("room-") || id.startsWith("grp-");
  return [
    ...roster
      .filter((b) => b.id !== currentBotId)
      .map<MenuItem>((b) => ({
        kind: rooms(b.id) ? "group" : "bot",
        id: b.id,
        label: b.name || b.id,
        labelZh: b.nameZh,
        hint: b.role,
        hintZh: b.roleZh,
        insert: `@${b.name || b.id} `,
      })),
    ...routines.map<MenuItem>((r) => ({
      kind: "routine",
      id: r.id,
      label: r.title || r.id,
      insert: `@${r.title || r.id} `,
    })),
    ...plugins.map<MenuItem>((p) => ({
      kind: "plugin",
      id: p.id,
      label: p.name || p.id,
      insert: `@${p.name || p.id} `,
    })),
  ];
}

export const MENU_LIMIT = 8;

export function filterMenu(items: MenuItem[], query: string): MenuItem[] {
  const q = query.trim().toLowerCase();
  return items
    .filter((i) =>
      [i.label, i.labelZh, i.id, i.hint, i.hintZh]
        .filter(Boolean)
        .join(" ")
        .toLowerCase()
        .includes(q),
    )
    .slice(0, MENU_LIMIT);
}

/** How a key moves the highlight of an open menu of `count` items (arrows wrap
 * around); null for a key that does not move it. */
export function menuMove(
  key: string,
  count: number,
): ((highlight: number) => number) | null {
  switch (key) {
    case "ArrowDown":
      return (h) => (h + 1) % count;
    case "ArrowUp":
      return (h) => (h - 1 + count) % count;
    case "Home":
      return () => 0;
    case "End":
      return () => count - 1;
    default:
      return null;
  }
}

/** The input after picking: the typed word replaced by the item's text. */
export function applyPick(
  input: string,
  word: MenuWord,
  item: MenuItem,
): string {
  return input.slice(0, word.start) + item.insert;
}
