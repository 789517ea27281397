import { useRef, useState } from "react";
import type { StaffBot } from "../core/api/records";
import type { ShellTexts } from "./text";
import { fill, type ShellLang } from "./text";
import type { ChatThread } from "./api";
import { Menu, type MenuItem } from "../kit/Menu";
import { RosterRow } from "./RosterRow";
import { countLabel, isRoomId } from "./roster";
import { hideLocalMarkers } from "../core/localMarker";

export interface SidebarProps {
  t: ShellTexts;
  lang: ShellLang;
  desktop: boolean;
  collapsed: boolean;
  onToggleCollapsed: () => void;
  modelConnected: boolean | null;
  agentOnline: boolean | null;
  owner: boolean;
  /** Entries in display order. */
  entries: StaffBot[];
  allBots: StaffBot[];
  selectedId: string;
  unreadFor: (id: string) => number;
  onSelect: (id: string) => void;
  rowMenu: (bot: StaffBot) => MenuItem[];
  query: string;
  onQuery: (q: string) => void;
  sideChats: ChatThread[];
  activeThread: string;
  onThread: (id: string) => void;
  /** Entry points; each is shown only when its panel exists. */
  onNewRoom?: () => void;
  onAdd?: () => void;
  onConnectApps?: () => void;
  moreItems: MenuItem[];
  pendingApprovals: number;
  userName: string;
  planLine: string;
  accountUrl: string;
  onOpenLink: (url: string) => void;
}

export function Sidebar(p: SidebarProps) {
  const { t } = p;
  const [searchOn, setSearchOn] = useState(false);
  const [showHidden, setShowHidden] = useState(false);
  const [menu, setMenu] = useState<{
    bot: StaffBot;
    at: { x: number; y: number };
  } | null>(null);
  const [moreAt, setMoreAt] = useState<{ x: number; y: number } | null>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const moreRef = useRef<HTMLButtonElement>(null);

  const visible = p.entries.filter((b) => !b.hidden);
  const hidden = p.entries.filter((b) => b.hidden);
  const searchShown = !p.collapsed && (searchOn || p.query !== "");
  const byId = new Map(p.allBots.map((b) => [b.id, b]));
  const initial = (p.userName.trim()[0] ?? "?").toUpperCase();

  const row = (bot: StaffBot) => (
    <RosterRow
      key={bot.id}
      bot={bot}
      t={t}
      lang={p.lang}
      selected={bot.id === p.selectedId}
      collapsed={p.collapsed}
      unreadCount={p.unreadFor(bot.id)}
      members={
        isRoomId(bot.id)
          ? (bot.memberIds ?? [])
              .map((id) => byId.get(id))
              .filter((m): m is StaffBot => !!m)
          : []
      }
      menuOpen={menu?.bot.id === bot.id}
      onSelect={p.onSelect}
      onMenu={(b, at) => setMenu({ bot: b, at })}
    />
  );

  const toggleSearch = () => {
    if (p.query !== "") {
      searchRef.current?.focus();
      return;
    }
    setSearchOn((on) => !on);
    window.setTimeout(() => searchRef.current?.focus(), 0);
  };

  return (
    <nav className="cb-sidebar" aria-label={t.sidebar.label}>
      <div className="cb-sidebar__top">
        {p.desktop ? (
          <span
            className="cb-window-dots"
            role="img"
            aria-label={t.sidebar.windowControls}
          >
            <span className="cb-window-dot" data-dot="close" />
            <span className="cb-window-dot" data-dot="min" />
            <span className="cb-window-dot" data-dot="max" />
          </span>
        ) : (
          <span className="cb-brand">
            <span className="cb-brand__mark" aria-hidden="true">
              ✦
            </span>
            <span className="cb-brand__name">{t.brand}</span>
          </span>
        )}
        <span className="cb-indicators">
          {p.modelConnected !== null && (
            <span
              className="cb-indicator"
              data-indicator="model"
              data-state={p.modelConnected ? "on" : "off"}
              role="img"
              aria-label={
                p.modelConnected ? t.sidebar.modelOn : t.sidebar.modelOff
              }
              title={p.modelConnected ? t.sidebar.modelOn : t.sidebar.modelOff}
            />
          )}
          {p.agentOnline !== null && (
            <span
              className="cb-indicator"
              data-indicator="agent"
              data-state={p.agentOnline ? "on" : "off"}
              role="img"
              aria-label={
                p.agentOnline ? t.sidebar.agentOn : t.sidebar.agentOff
              }
              title={p.agentOnline ? t.sidebar.agentOn : t.sidebar.agentOff}
            />
          )}
        </span>
        <span className="cb-sidebar__spacer" />
        {!p.collapsed && (
          <button
            type="button"
            className="cb-icon-btn"
            aria-label={t.labels.search}
            title={t.labels.search}
            aria-pressed={searchShown}
            onClick={toggleSearch}
          >
            ⌕
          </button>
        )}
        {p.owner && p.onNewRoom && (
          <button
            type="button"
            className="cb-icon-btn"
            aria-label={t.sidebar.newRoom}
            title={t.sidebar.newRoom}
            onClick={p.onNewRoom}
          >
            ⌂
          </button>
        )}
        {p.owner && p.onAdd && (
          <button
            type="button"
            className="cb-icon-btn"
            aria-label={t.sidebar.add}
            title={t.sidebar.add}
            onClick={p.onAdd}
          >
            +
          </button>
        )}
        <button
          type="button"
          className="cb-icon-btn"
          aria-label={p.collapsed ? t.sidebar.expand : t.sidebar.collapse}
          title={p.collapsed ? t.sidebar.expand : t.sidebar.collapse}
          onClick={p.onToggleCollapsed}
        >
          {p.collapsed ? "»" : "«"}
        </button>
      </div>
      {searchShown && (
        <div className="cb-sidebar__search">
          <input
            ref={searchRef}
            className="ds-input"
            type="search"
            placeholder={t.labels.search}
            aria-label={t.labels.search}
            value={p.query}
            onChange={(e) => p.onQuery(e.target.value)}
          />
        </div>
      )}
      <div className="cb-sidebar__scroll">
        {!p.collapsed && (
          <div className="cb-section-label" id="cb-main-chats">
            {t.labels.mainChats}
          </div>
        )}
        <ul
          className="cb-roster"
          aria-labelledby={p.collapsed ? undefined : "cb-main-chats"}
          aria-label={p.collapsed ? t.labels.mainChats : undefined}
          data-section="main"
        >
          {visible.map(row)}
        </ul>
        {!p.collapsed && p.query.trim() !== "" && p.entries.length === 0 && (
          <p className="cb-sidebar__empty" role="status">
            {t.sidebar.noMatches}
          </p>
        )}
        {!p.collapsed && p.sideChats.length > 0 && (
          <>
            <div className="cb-section-label">{t.labels.sideChats}</div>
            <div data-section="side">
              {p.sideChats.map((th) => (
                <button
                  key={th.id}
                  type="button"
                  className="cb-side-chat"
                  aria-current={th.id === p.activeThread ? "true" : undefined}
                  onClick={() => p.onThread(th.id)}
                >
                  <span>{th.title || t.sidebar.untitled}</span>
                  {th.preview && (
                    <span className="cb-side-chat__preview">{hideLocalMarkers(th.preview, true)}</span>
                  )}
                </button>
              ))}
            </div>
          </>
        )}
        {hidden.length > 0 && (
          <>
            <button
              type="button"
              className="cb-hidden-toggle"
              aria-expanded={showHidden}
              aria-controls="cb-hidden-list"
              onClick={() => setShowHidden((s) => !s)}
            >
              <span>{t.labels.hidden}</span>
              <span aria-hidden="true">{showHidden ? "▴" : "▾"}</span>
              <span className="cb-badge">{hidden.length}</span>
            </button>
            {showHidden && (
              <ul
                className="cb-roster"
                id="cb-hidden-list"
                aria-label={t.labels.hidden}
                data-section="hidden"
              >
                {hidden.map(row)}
              </ul>
            )}
          </>
        )}
      </div>
      <div className="cb-sidebar__footer">
        <div className="cb-footer-row">
          {p.onConnectApps && (
            <button
              type="button"
              className="cb-footer-btn"
              onClick={p.onConnectApps}
              aria-label={t.sidebar.connectApps}
            >
              <span aria-hidden="true">⚙</span>
              <span className="cb-footer-btn__label">
                {t.sidebar.connectApps}
              </span>
            </button>
          )}
          <button
            ref={moreRef}
            type="button"
            className="cb-footer-btn"
            aria-haspopup="menu"
            aria-expanded={moreAt !== null}
            aria-label={
              p.pendingApprovals > 0
                ? `${t.sidebar.more}, ${countLabel(p.pendingApprovals)}`
                : t.sidebar.more
            }
            onClick={(e) => {
              if (moreAt) {
                setMoreAt(null);
                return;
              }
              const r = e.currentTarget.getBoundingClientRect();
              setMoreAt({ x: r.left, y: r.top - 6 });
            }}
          >
            <span aria-hidden="true">⋯</span>
            <span className="cb-footer-btn__label">{t.sidebar.more}</span>
            {p.pendingApprovals > 0 && (
              <span className="cb-count">{countLabel(p.pendingApprovals)}</span>
            )}
          </button>
        </div>
        <a
          className="cb-account-block"
          href={p.accountUrl}
          onClick={(e) => {
            e.preventDefault();
            p.onOpenLink(p.accountUrl);
          }}
        >
          <span className="cb-account-block__avatar" aria-hidden="true">
            {initial}
          </span>
          <span className="cb-account-block__text">
            <span className="cb-account-block__name">{p.userName}</span>
            <span className="cb-account-block__plan">{p.planLine}</span>
          </span>
        </a>
      </div>
      {menu && (
        <Menu
          label={fill(t.row.menu, { name: menu.bot.name })}
          at={menu.at}
          items={p.rowMenu(menu.bot)}
          onClose={() => setMenu(null)}
        />
      )}
      {moreAt && (
        <Menu
          label={t.sidebar.more}
          at={moreAt}
          above
          items={p.moreItems}
          anchor={moreRef}
          onClose={() => setMoreAt(null)}
        />
      )}
    </nav>
  );
}
