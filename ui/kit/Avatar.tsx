import type { CSSProperties } from "react";
import type { StaffBot } from "../core/api/records";
import { faceShape, SHAPE_CIRCLES, SHAPE_PATHS, stackShift, type ShapeKey } from "./faces";
import "./avatar.css";

export interface FaceProps {
  shape: ShapeKey;
  /** Fill colour; the theme's avatar colour when absent. */
  color?: string;
  /** Pixel size; otherwise the surrounding CSS sizes it. */
  px?: number;
  title?: string;
}

/** One face: the shape filled with the colour, and two eyes. */
export function Face({ shape, color, px, title }: FaceProps) {
  const fill = color || "var(--cb-avatar-bg, #eceef1)";
  const circles = SHAPE_CIRCLES[shape];
  return (
    <svg
      className="cb-face-svg"
      viewBox="0 0 100 100"
      width={px}
      height={px}
      role={title ? "img" : undefined}
      aria-label={title}
      aria-hidden={title ? undefined : true}
      focusable="false"
      data-shape={shape}
    >
      {circles ? (
        circles.map((c, i) => <circle key={i} cx={c.cx} cy={c.cy} r={c.r} fill={fill} />)
      ) : (
        <path d={SHAPE_PATHS[shape]} fill={fill} />
      )}
      {[31, 61.5].map((x) => (
        <rect key={x} x={x} y={44} width={7.5} height={15} rx={3.75} fill="var(--cb-avatar-eye, #fff)" />
      ))}
    </svg>
  );
}

export interface AvatarProps {
  bot: StaffBot;
  size?: "sm" | "md" | "lg";
  /** Pixel size, instead of the named sizes. */
  px?: number;
}

/** A bot's face: its shape (its own, or its icon's) in its colour. */
export function Avatar({ bot, size = "md", px }: AvatarProps) {
  const color = bot.color ?? bot.face?.color;
  const icon = bot.icon ?? bot.face?.icon ?? "custom";
  const shape = faceShape(bot.shape ?? bot.face?.shape, icon);
  const style: CSSProperties | undefined = px ? { width: px, height: px } : undefined;
  return (
    <span className="cb-avatar" data-size={size} data-face={shape} style={style} aria-hidden="true">
      <Face shape={shape} color={color} />
    </span>
  );
}

/** Up to three member faces of a room, each shifted right, the first on top. */
export function RoomStack({ members, px = 24 }: { members: StaffBot[]; px?: number }) {
  const shown = members.slice(0, 3);
  const shift = stackShift(px);
  return (
    <span
      className="cb-room-stack"
      aria-hidden="true"
      style={{ width: px + shift * Math.max(0, shown.length - 1), height: px }}
    >
      {shown.map((m, i) => (
        <span
          key={m.id}
          className="cb-room-stack__face"
          style={{ left: i * shift, zIndex: shown.length - i, width: px, height: px }}
        >
          <Avatar bot={m} px={px} />
        </span>
      ))}
    </span>
  );
}
