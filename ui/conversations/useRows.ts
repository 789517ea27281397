// What the timeline's rows and the composer's menus need from the view: row actions
// (expand, reply, share), the card renderer with the background-task card as the
// default for "ack" messages, and the "/" and "@" items.

import { createElement, useCallback, useMemo } from "react";
import type { ConversationApi } from "./api";
import type { ChatMessage, RosterEntry, WorkMode } from "./types";
import type { ConversationTexts } from "./texts";
import type { CardRenderer, RowActions } from "./MessageRow";
import type { CardEnv, CardRenderer as OuterRenderer } from "../core/cards";
import type { DraftChange } from "./logic/drafts";
import {
  commandItems,
  mentionItems,
  type MenuItem,
  type SkillRef,
} from "./logic/composer";
import { TaskCard } from "./TaskCard";
import { pickZh } from "./texts";

export function useRows(o: {
  api: ConversationApi;
  t: ConversationTexts;
  share(m: ChatMessage): Promise<"ok" | "failed">;
  changeDraft(change: DraftChange): void;
  setExpanded(fn: (s: ReadonlySet<string>) => ReadonlySet<string>): void;
  outer?: OuterRenderer;
  env: CardEnv;
}) {
  const { api, t, share, changeDraft, setExpanded, outer, env } = o;
  const rowActions: RowActions = useMemo(
    () => ({
      toggleExpanded: (id) =>
        setExpanded((s) => {
          const next = new Set(s);
          if (next.has(id)) next.delete(id);
          else next.add(id);
          return next;
        }),
      reply: (m) => changeDraft({ quote: m.text }),
      share,
    }),
    [share, changeDraft, setExpanded],
  );
  const renderCard: CardRenderer = useCallback(
    (slot, m) =>
      outer?.(slot, m, env) ??
      (slot === "ack" && m.workerId
        ? createElement(TaskCard, { api, workerId: m.workerId, t })
        : null),
    [outer, api, t, env],
  );
  return { rowActions, renderCard };
}

export function useMenus(o: {
  skills: SkillRef[];
  roster: RosterEntry[];
  botId: string;
  routines?: { id: string; title?: string }[];
  plugins: { id: string; name?: string }[];
  setMode(mode: WorkMode): void;
  setSkillId(id: string): void;
}) {
  const { skills, roster, botId, routines, plugins, setMode, setSkillId } = o;
  const commands = useMemo(() => commandItems(skills), [skills]);
  const mentions = useMemo(
    () =>
      mentionItems({
        roster,
        currentBotId: botId,
        routines: routines ?? [],
        plugins,
      }),
    [roster, botId, routines, plugins],
  );
  const pick = useCallback(
    (item: MenuItem) => {
      if (item.mode) setMode(item.mode);
      if (item.skillId) setSkillId(item.skillId);
    },
    [setMode, setSkillId],
  );
  return { commands, mentions, pick };
}

/** What the card layer gets from the view: where it is, the turn state and its actions. */
export function useCardEnv(o: {
  api: ConversationApi;
  botId: string;
  room: boolean;
  frontDoor: boolean;
  lang: string;
  sending: boolean;
  submit(text: string): void;
  reload(): Promise<void>;
  rosterMap: Map<string, RosterEntry>;
}): CardEnv {
  const { api, botId, room, frontDoor, lang, sending, submit, reload, rosterMap } = o;
  return useMemo(
    () => ({
      botId,
      isRoom: room,
      frontDoor,
      lang,
      sending,
      submit: (text) => submit(text),
      reload: () => reload(),
      nameOf: (id) => {
        const b = rosterMap.get(id);
        return (b && pickZh(lang, b.name, b.nameZh)) || id;
      },
      stopBot: (id) => void api.stopBot(id).catch(() => undefined),
    }),
    [botId, room, frontDoor, lang, sending, submit, reload, rosterMap, api],
  );
}
