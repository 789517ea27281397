import type { StaffBot } from "../core/api/records";
import type { ShellTexts } from "./text";
import { fill, type ShellLang } from "./text";
import { Avatar, RoomStack } from "../kit/Avatar";
import {
  countLabel,
  displayName,
  displayPreview,
  lastActiveText,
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

/** The pin mark, drawn so it shows even where no emoji font is installed. */
function PinMark() {
  return (
    <svg viewBox="0 0 16 16" aria-hidden="true" focusable="false">
      <path
        fill="currentColor"
        d="M10.6 1.2a1 1 0 0 1 1.4 0l2.8 2.8a1 1 0 0 1 0 1.4l-.7.7a1 1 0 0 1-1.1.2l-2.3 2.3.3 2.4a1 1 0 0 1-.3.8l-.6.6a.7.7 0 0 1-1 0L6.7 10 3 13.7a.6.6 0 0 1-.8-.8L5.9 9.2 3.5 6.8a.7.7 0 0 1 0-1l.6-.6a1 1 0 0 1 .8-.3l2.4.3 2.3-2.3a1 1 0 0 1 .2-1.1z"
      />
    </svg>
  );
}

export function RosterRow(p: RosterRowProps) {
  const { bot, t, lang } = p;
  const name = displayName(bot, lang);
  const badge = roleBadge(bot, lang);
  const preview = displayPreview(bot, lang);
  const coordinator = isCoordinator(bot);
  const room = isRoomId(bot.id);
  const count = countLabel(p.unreadCount);
  const lastActive = lastActiveText(bot.lastActive, lang);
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
              role="img"
              aria-label={t.row.pinned}
            >
              <PinMark />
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
