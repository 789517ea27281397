// The coordinator's front door: the status line under its name (with the "Doing /
// Done / Next / Needs you" popup), the greeting of an empty conversation and the
// suggestion chips.

import { useCallback, useRef, useState } from "react";
import { usePopover } from "../kit/usePopover";
import { useOp } from "../core/query";
import { useAppEvent } from "../core/events";
import type { ConversationApi } from "./api";
import type { ConversationTexts } from "./texts";
import {
  firstName,
  greeting,
  starterPrompts,
  suggestions,
  type Idea,
} from "./logic/frontDoor";
import { POLL_IDLE_MS } from "./useConversation";
import type { Desk, Goal } from "./useHost";

const listText = (v: string | string[] | undefined) =>
  Array.isArray(v) ? v.filter(Boolean).join(" · ") : (v ?? "");

export interface DoorView {
  chips: string[];
  doing: string;
  done: string;
  next: string;
}

interface DoorScreen {
  working?: boolean;
  caption?: string;
  captionZh?: string;
}

/** What the front door shows; the desk is read again while the door is on screen. */
export function useFrontDoor(o: {
  api: ConversationApi;
  enabled: boolean;
  botId: string;
  zh: boolean;
  desk: Desk | null;
  goals: Goal[];
  busy: boolean;
  playbookPrompt?: string;
  t: ConversationTexts;
}): DoorView {
  const deskQuery = useOp<Desk | null>(
    "desk",
    async () => ((await o.api.desk!()).desk as Desk | undefined) ?? null,
    [],
    {
      enabled: o.enabled && !!o.api.desk,
      pollMs: POLL_IDLE_MS,
      initialData: o.desk ?? undefined,
    },
  );
  // A finished turn changes what the coordinator is doing: read the desk again.
  const refetchDesk = deskQuery.refetch;
  useAppEvent("turnFinished", () => {
    if (o.enabled && o.api.desk) void refetchDesk();
  });
  // What the coordinator's computer is doing, read on the conversation's beat.
  const screen = useOp<DoorScreen | null>(
    "screen",
    async () => ((await o.api.screen!(o.botId)) as { screen?: DoorScreen }).screen ?? null,
    [o.botId],
    { enabled: o.enabled && !!o.api.screen, pollMs: POLL_IDLE_MS },
  ).data;
  const caption = o.zh ? screen?.captionZh || screen?.caption : screen?.caption;
  const computer = screen?.working ? caption || o.t.usingPc : null;
  const desk = deskQuery.data ?? o.desk;
  // Paused and finished goals are not being worked on.
  const active = o.goals.filter((g) => g.status !== "done" && g.status !== "paused");
  const ideas: Idea[] = desk?.ideas?.length
    ? desk.ideas
    : active.slice(0, 3).map((g) => ({ en: g.nextAction, zh: g.nextAction }));
  return {
    chips: o.enabled
      ? suggestions(ideas, starterPrompts(o.botId, o.playbookPrompt), o.zh)
      : [],
    doing: o.busy
      ? o.t.replying
      : computer || desk?.now || active[0]?.nextAction || o.t.idle,
    done: desk?.done || active[0]?.lastProgress || "—",
    next:
      listText(desk?.next) ||
      active
        .slice(0, 3)
        .map((g) => g.title)
        .join(" · ") ||
      "—",
  };
}

export function DoorStatus({
  view,
  busy,
  needsYou,
  t,
}: {
  view: DoorView;
  busy: boolean;
  needsYou: number;
  t: ConversationTexts;
}) {
  const [open, setOpen] = useState(false);
  const wrap = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  usePopover(open, close, [wrap]);
  return (
    <div className="cb-status-wrap" ref={wrap}>
      <button
        type="button"
        className="cb-door-status is-button"
        onClick={() => setOpen(!open)}
        aria-expanded={open}
      >
        <span className={`cb-dot${busy ? " is-busy" : ""}`} />
        <span className="cb-door-status__text">{view.doing}</span>
      </button>
      {open && (
        <dl className="cb-status-panel" role="dialog" aria-label={t.doing}>
          <dt>{t.doing}</dt>
          <dd>{view.doing}</dd>
          <dt>{t.done}</dt>
          <dd>{view.done}</dd>
          <dt>{t.next}</dt>
          <dd>{view.next}</dd>
          <dt>{t.needsYou}</dt>
          <dd>{needsYou ? t.needsYouCount(needsYou) : t.nothing}</dd>
        </dl>
      )}
    </div>
  );
}

export function Chips({
  chips,
  disabled,
  onPick,
}: {
  chips: string[];
  disabled: boolean;
  onPick(text: string): void;
}) {
  return (
    <div className="cb-suggestions">
      {chips.map((c) => (
        <button
          key={c}
          type="button"
          className="cb-suggestion"
          disabled={disabled}
          onClick={() => onPick(c)}
        >
          {c}
        </button>
      ))}
    </div>
  );
}

export function Greeting({
  userName,
  zh,
  t,
  children,
}: {
  userName: string;
  zh: boolean;
  t: ConversationTexts;
  children: React.ReactNode;
}) {
  const hello = greeting(new Date().getHours());
  return (
    <div className="cb-front-door">
      <h2 className="cb-greeting">{`${zh ? hello.zh : hello.en}, ${firstName(userName)}`}</h2>
      <p className="cb-greeting-line">{t.greetingLine}</p>
      {children}
    </div>
  );
}
