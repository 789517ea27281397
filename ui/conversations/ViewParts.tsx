// Small pieces of the conversation view: the status line under the bot's name and
// what an empty conversation shows (the front door's greeting, or an ordinary bot's
// introduction).

import type { RosterEntry, WorkMode } from "./types";
import type { ConversationTexts } from "./texts";
import { isZh, pickZh } from "./texts";
import { Avatar } from "./Avatar";
import { Chips, DoorStatus, Greeting, type DoorView } from "./FrontDoor";

export function StatusLine({
  desktop,
  cloudAgentOnline,
  door,
  busy,
  needsYou,
  t,
}: {
  desktop: boolean;
  cloudAgentOnline: boolean | null;
  /** The front door's status (coordinator with messages), else null. */
  door: DoorView | null;
  busy: boolean;
  needsYou: number;
  t: ConversationTexts;
}) {
  const note = desktop
    ? t.statusDesktop
    : cloudAgentOnline === false
      ? t.statusOffline
      : null;
  if (note)
    return (
      <div className="cb-door-status">
        <span className="cb-dot is-warn" />
        <span className="cb-door-status__text">{note}</span>
      </div>
    );
  if (!door) return null;
  return <DoorStatus view={door} busy={busy} needsYou={needsYou} t={t} />;
}

export function EmptyConversation({
  bot,
  lang,
  mode,
  t,
}: {
  bot: RosterEntry;
  lang: string;
  mode: WorkMode;
  t: ConversationTexts;
}) {
  return (
    <div className="cb-empty-conversation">
      <Avatar bot={bot} size={56} />
      <div className="cb-empty-name">
        {pickZh(lang, bot.name, bot.nameZh) || bot.id}
      </div>
      {bot.role && (
        <div className="cb-empty-role">
          {pickZh(lang, bot.role, bot.roleZh)}
        </div>
      )}
      <div className="cb-empty-mode">{t.emptyByMode[mode]}</div>
    </div>
  );
}

/** An empty conversation: the front door greets with its idea chips; a bot introduces itself. */
export function EmptyView(p: {
  frontDoor: boolean;
  bot: RosterEntry;
  userName: string;
  lang: string;
  mode: WorkMode;
  chips: string[];
  chipsDisabled: boolean;
  onChip(text: string): void;
  t: ConversationTexts;
}) {
  if (!p.frontDoor)
    return (
      <EmptyConversation bot={p.bot} lang={p.lang} mode={p.mode} t={p.t} />
    );
  return (
    <Greeting userName={p.userName} zh={isZh(p.lang)} t={p.t}>
      <Chips chips={p.chips} disabled={p.chipsDisabled} onPick={p.onChip} />
    </Greeting>
  );
}
