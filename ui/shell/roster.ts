// Roster rules: which entries are rooms, the coordinator, names in the
// interface language, the role badge, the sidebar display order and unread labels.
import type { StaffBot } from "../core/api/records";
import type { ShellLang } from "./text";
import { shellTexts } from "./text";
import { roomsTexts } from "../i18n/rooms";

export function isRoomId(id: string): boolean {
  return id.startsWith("room-") || id.startsWith("grp-");
}

export function isCoordinator(bot: Pick<StaffBot, "id" | "kind">): boolean {
  return bot.kind === "coordinator" || bot.id === "chief-of-staff";
}

function pick(bot: StaffBot, base: string, lang: ShellLang): string {
  const suffix =
    lang === "zh" ? "Zh" : lang === "ja" ? "Ja" : lang === "ko" ? "Ko" : "";
  const fields = bot as unknown as Record<string, unknown>;
  const local = suffix ? fields[`${base}${suffix}`] : undefined;
  if (typeof local === "string" && local.trim()) return local;
  const plain = fields[base];
  return typeof plain === "string" ? plain : "";
}

export function displayName(bot: StaffBot, lang: ShellLang): string {
  return pick(bot, "name", lang) || bot.id;
}

export function displayRole(bot: StaffBot, lang: ShellLang): string {
  return pick(bot, "role", lang);
}

export function displayPreview(bot: StaffBot, lang: ShellLang): string {
  return pick(bot, "preview", lang);
}

/** First segment of a role line, cut at "·", "•", "|", "," or "，". */
export function firstRolePart(role: string): string {
  return role.split(/[·•|,，]/)[0].trim();
}

export function roleBadge(bot: StaffBot, lang: ShellLang): string {
  const coordinator = isCoordinator(bot);
  if (lang === "zh") {
    if (bot.badgeZh) return bot.badgeZh;
    if (coordinator) return shellTexts("zh").row.coordinator;
    return firstRolePart(bot.roleZh ?? "");
  }
  if (lang === "ja" || lang === "ko") {
    const own = lang === "ja" ? bot.badgeJa : bot.badgeKo;
    if (own) return own;
    if (bot.badge) return bot.badge;
    if (coordinator) return shellTexts(lang).row.coordinator;
    return firstRolePart(displayRole(bot, lang));
  }
  if (bot.badge) return bot.badge;
  if (coordinator) return shellTexts("en").row.coordinator;
  return firstRolePart(bot.role ?? "");
}

/**
 * The sidebar's display order: visible before hidden, pinned before unpinned,
 * the coordinator first, bots before rooms, otherwise roster order.
 */
export function displayOrder<T extends StaffBot>(roster: readonly T[]): T[] {
  const rank = (b: T): number[] => [
    b.hidden ? 1 : 0,
    b.pinned ? 0 : 1,
    isCoordinator(b) ? 0 : 1,
    isRoomId(b.id) ? 1 : 0,
  ];
  return roster
    .map((bot, index) => ({ bot, index, key: rank(bot) }))
    .sort((a, b) => {
      for (let i = 0; i < a.key.length; i += 1) {
        if (a.key[i] !== b.key[i]) return a.key[i] - b.key[i];
      }
      return a.index - b.index;
    })
    .map((e) => e.bot);
}

/** A room as a roster entry: its own role, badge, preview, colour and face. */
export function roomEntry(room: StaffBot): StaffBot {
  const en = roomsTexts("en").entry;
  const zh = roomsTexts("zh").entry;
  const preview = room.description?.trim();
  return {
    ...room,
    nameZh: room.nameZh || room.name,
    role: en.role,
    roleZh: zh.role,
    badge: en.badge,
    badgeZh: zh.badge,
    preview: preview || en.preview,
    previewZh: preview || zh.preview,
    color: "#0EA5E9",
    icon: "staff",
    kind: "group",
    systemPrompt: "",
    tools: [],
  };
}

/** The roster: the bots that are not rooms, in service order, then the rooms. */
export function buildRoster(
  bots: readonly StaffBot[],
  rooms: readonly StaffBot[],
): StaffBot[] {
  const plain = bots.filter((b) => !isRoomId(b.id));
  const seen = new Set(plain.map((b) => b.id));
  const roomList = [...bots.filter((b) => isRoomId(b.id)), ...rooms].filter(
    (r) => {
      if (seen.has(r.id)) return false;
      seen.add(r.id);
      return true;
    },
  );
  return [...plain, ...roomList.map(roomEntry)];
}

/** Unread count as shown on a row or badge: nothing at 0, "99+" above 99. */
export function countLabel(count: number | undefined): string {
  if (!count || count <= 0) return "";
  return count > 99 ? "99+" : String(count);
}

/** The selected entry: the selected id when it is in the roster, else the first entry. */
export function effectiveSelection(
  roster: readonly StaffBot[],
  selectedId: string,
): string {
  if (selectedId && roster.some((b) => b.id === selectedId)) return selectedId;
  return roster[0]?.id ?? "";
}

/**
 * The service's last-active code ("now", "5m", "3h", "2d") in the interface
 * language; anything else is shown as it came.
 */
export function lastActiveText(raw: unknown, lang: ShellLang): string {
  if (typeof raw !== "string") return "";
  const ago = shellTexts(lang).row.ago;
  if (raw === "now") return ago.now;
  const m = /^(\d+)([mhd])$/.exec(raw);
  if (!m) return raw;
  const unit = m[2] === "m" ? ago.minutes : m[2] === "h" ? ago.hours : ago.days;
  return unit.replace("{n}", m[1]);
}
