// A bot's face: its colour and icon (or initial) in a circle.

import type { RosterEntry } from "./types";

export function Avatar({ bot, size }: { bot?: RosterEntry; size: number }) {
  const name = bot?.name || bot?.id || "?";
  const face = bot?.face ?? {};
  const icon = face.icon && [...face.icon].length <= 2 ? face.icon : [...name][0]?.toUpperCase();
  return (
    <span
      className={`cb-face is-${face.shape ?? "circle"}`}
      style={{ width: size, height: size, fontSize: Math.round(size * 0.42), ...(face.color ? { background: face.color } : {}) }}
      aria-hidden="true"
    >
      {icon}
    </span>
  );
}
