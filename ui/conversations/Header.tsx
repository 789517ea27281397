// The chat header: bot name, status line, "Invite", approvals to review, and the
// "More actions" panel with the thread bar, mode switch and turn selectors.

import { useCallback, useRef, useState, type ReactNode } from "react";
import { usePopover } from "../kit/usePopover";
import type { RosterEntry, WorkMode } from "./types";
import type { ConversationTexts } from "./texts";
import { pickZh } from "./texts";
import type { SkillRef } from "./logic/composer";
import { Avatar } from "./Avatar";
import { BotLinks } from "../kit/BotLinks";

interface Props {
  bot?: RosterEntry;
  lang: string;
  isRoom: boolean;
  t: ConversationTexts;
  pendingApprovals: number;
  onInvite(): void;
  onOpenApprovals?(): void;
  threadBar: ReactNode;
  mode: WorkMode;
  onMode(mode: WorkMode): void;
  skills: SkillRef[];
  skillId: string | null;
  onSkill(id: string | null): void;
  chatModels: string[];
  model: string | null;
  onModel(model: string | null): void;
  owner: boolean;
  onSaveAsPlay(): void;
  /** More buttons of the panel; a function gets the panel's close. */
  extraActions?: ReactNode | ((close: () => void) => ReactNode);
  status?: ReactNode;
}

export function Header(p: Props) {
  const { t } = p;
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);

  const close = useCallback(() => setOpen(false), []);
  usePopover(open, close, [ref]);

  // A click on a plain button of the panel closes it; the thread bar and selectors keep it open.
  const closeAfter = (fn: () => void) => () => {
    setOpen(false);
    fn();
  };

  return (
    <header className="cb-chat-header">
      <div className="cb-chat-title">
        <Avatar bot={p.bot} size={28} />
        <div className="cb-chat-title-text">
          <div className="cb-chat-name">
            {pickZh(p.lang, p.bot?.name, p.bot?.nameZh) || p.bot?.id}
          </div>
          {p.status ??
            (p.bot?.role && (
              <div className="cb-chat-role">
                {pickZh(p.lang, p.bot.role, p.bot.roleZh)}
              </div>
            ))}
        </div>
        {p.bot && !p.isRoom && <BotLinks bot={p.bot} zh={p.lang.startsWith("zh")} />}
      </div>
      <div className="cb-chat-actions" ref={ref}>
        {p.pendingApprovals > 0 && (
          <button
            type="button"
            className="cb-pill is-warn"
            onClick={p.onOpenApprovals}
          >
            {t.toReview(p.pendingApprovals)}
          </button>
        )}
        {!p.isRoom && (
          <button type="button" className="cb-btn" onClick={p.onInvite}>
            {t.invite}
          </button>
        )}
        <button
          type="button"
          className="cb-cv-icon"
          aria-label={t.moreActions}
          title={t.moreActions}
          aria-expanded={open}
          onClick={() => setOpen(!open)}
        >
          ⋯
        </button>
        {open && (
          <div
            className="cb-more-panel"
            role="dialog"
            aria-label={t.moreActions}
          >
            {!p.isRoom && p.threadBar}
            <div className="cb-more-row">
              <div className="cb-mode-switch" role="group">
                {(["chat", "agent", "plan"] as WorkMode[]).map((m) => (
                  <button
                    key={m}
                    type="button"
                    aria-pressed={p.mode === m}
                    className={p.mode === m ? "is-active" : ""}
                    onClick={() => p.onMode(m)}
                  >
                    {t.modes[m]}
                  </button>
                ))}
              </div>
              {p.skills.length > 0 && (
                <select
                  className="cb-select"
                  value={p.skillId ?? ""}
                  onChange={(e) => p.onSkill(e.target.value || null)}
                  aria-label={t.skillNone}
                >
                  <option value="">{t.skillNone}</option>
                  {p.skills.map((s) => (
                    <option key={s.id} value={s.id}>
                      {s.name}
                    </option>
                  ))}
                </select>
              )}
              {p.chatModels.length > 1 && (
                <select
                  className="cb-select"
                  title={t.modelTitle}
                  aria-label={t.modelTitle}
                  value={p.model ?? ""}
                  onChange={(e) => p.onModel(e.target.value || null)}
                >
                  <option value="">{t.defaultModel}</option>
                  {p.chatModels.map((m) => (
                    <option key={m} value={m}>
                      {m}
                    </option>
                  ))}
                </select>
              )}
            </div>
            <div className="cb-more-buttons">
              {p.owner && !p.isRoom && (
                <button
                  type="button"
                  className="cb-btn"
                  onClick={closeAfter(p.onSaveAsPlay)}
                >
                  {t.saveAsPlay}
                </button>
              )}
              {typeof p.extraActions === "function"
                ? p.extraActions(close)
                : p.extraActions}
            </div>
          </div>
        )}
      </div>
    </header>
  );
}
