import type { StaffBot } from "../core/api/records";
import type { ShellTexts } from "./text";
import { fill, type ShellLang } from "./text";
import { Avatar, RoomStack } from "./Avatar";
import {
  countLabel,
  displayName,
  displayPreview,
  isCoordinator,
  isRoomId,
  roleBadge,
} from "./roster";

export interface RosterRowProps {
  bot: StaffBot;
  t: ShellTexts;
  lang: ShellLang;
  selected: boolean;
  collapsed: boolean;
  unreadCount: number;
  members: StaffBot[];
  menuOpen: boolean;
  onSelect: (id: string) => void;
  onMenu: (bot: StaffBot, at: { x: number; y: number }) => void;
}

export function RosterRow(p: RosterRowProps) {
  const { bot, t, lang } = p;
  const name = displayName(bot, lang);
  const badge = roleBadge(bot, lang);
  const preview = displayPreview(bot, lang);
  const coordinator = isCoordinator(bot);
  const room = isRoomId(bot.id);
  const count = countLabel(p.unreadCount);
  const lastActive = typeof bot.lastActive === "string" ? bot.lastActive : "";
  return (
    <li
      className="cb-row"
      data-id={bot.id}
      data-selected={p.selected}
      data-coordinator={coordinator}
      data-hidden={bot.hidden ? "true" : undefined}
      onContextMenu={(e) => {
        e.preventDefault();
        p.onMenu(bot, { x: e.clientX, y: e.clientY });
      }}
    >
      <button
        type="button"
        className="cb-row__main"
        aria-current={p.selected ? "true" : undefined}
        aria-label={[
          name,
          badge,
          count
            ? fill(t.row.unread, { n: count })
            : bot.unread
              ? t.row.unreadDot
              : "",
        ]
          .filter(Boolean)
          .join(", ")}
        title={p.collapsed ? name : undefined}
        onClick={() => p.onSelect(bot.id)}
      />
      {room && p.members.length > 0 ? (
        <RoomStack members={p.members} />
      ) : (
        <Avatar bot={bot} size={coordinator ? "lg" : "md"} />
      )}
      <span className="cb-row__body">
        <span className="cb-row__line">
          {bot.pinned && (
            <span
              className="cb-row__pin"
              title={t.row.pinned}
              aria-label={t.row.pinned}
            >
              📌
            </span>
          )}
          <span className="cb-row__name">{name}</span>
          {badge && <span className="cb-badge">{badge}</span>}
          {lastActive && <span className="cb-row__time">{lastActive}</span>}
        </span>
        <span className="cb-row__line">
          <span className="cb-row__preview">{preview}</span>
          {count ? (
            <span className="cb-count" data-testid="unread-count">
              {count}
            </span>
          ) : bot.unread ? (
            <span className="cb-row__unread-dot" />
          ) : null}
        </span>
      </span>
      <button
        type="button"
        className="cb-row__more"
        aria-label={fill(t.row.menu, { name })}
        aria-haspopup="menu"
        aria-expanded={p.menuOpen}
        onClick={(e) => {
          const r = e.currentTarget.getBoundingClientRect();
          p.onMenu(bot, { x: r.left, y: r.bottom + 4 });
        }}
      >
        ···
      </button>
    </li>
  );
}
