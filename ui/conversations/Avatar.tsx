// A bot's face in the conversation column, drawn by the shell's avatar so the sidebar
// and the timeline show the same face.

import { Avatar as ShellAvatar } from "../kit/Avatar";
import type { StaffBot } from "../core/api/records";
import type { RosterEntry } from "./types";

export function Avatar({
  bot,
  size,
}: {
  bot?: RosterEntry;
  size: 26 | 28 | 56;
}) {
  const record = (bot ?? { id: "?", name: "?" }) as unknown as StaffBot;
  return (
    <span className={`cb-face is-${size}`}>
      <ShellAvatar bot={record} size={size === 56 ? "lg" : "sm"} />
    </span>
  );
}
