import type { StaffBot } from "../core/api/records";

const GLYPHS: Record<string, string> = {
  staff: "✦",
  ea: "✎",
  inbox: "✉",
  sales: "↗",
  talent: "☺",
  growth: "▲",
  support: "♥",
  expense: "¤",
  invoice: "≡",
  home: "⌂",
  plugin: "⚙",
  custom: "●",
};

export interface AvatarProps {
  bot: StaffBot;
  size?: "sm" | "md" | "lg";
}

/** A bot's face: its colour with two eyes and the icon's mark. */
export function Avatar({ bot, size = "md" }: AvatarProps) {
  const color = bot.color ?? bot.face?.color;
  const icon = bot.icon ?? bot.face?.icon ?? "custom";
  const shape = bot.shape ?? bot.face?.shape;
  return (
    <span
      className="cb-avatar"
      data-size={size}
      data-shape={
        shape === "circle" || shape === "round" ? "circle" : undefined
      }
      data-tinted={color ? "true" : undefined}
      style={color ? { background: color } : undefined}
      aria-hidden="true"
    >
      <span className="cb-avatar__eyes">
        <span className="cb-avatar__eye" />
        <span className="cb-avatar__eye" />
      </span>
      <span className="cb-avatar__glyph">{GLYPHS[icon] ?? GLYPHS.custom}</span>
    </span>
  );
}

/** Up to three member faces stacked for a room. */
export function RoomStack({ members }: { members: StaffBot[] }) {
  return (
    <span className="cb-room-stack" aria-hidden="true">
      {members.slice(0, 3).map((m) => (
        <Avatar key={m.id} bot={m} size="sm" />
      ))}
    </span>
  );
}
