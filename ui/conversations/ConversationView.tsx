// The conversation column: header, timeline and composer for one bot or room. The
// data, drafts and actions live in hooks; this file only puts them together.

import { useEffect, useMemo, useState } from "react";
import type { ConversationApi } from "./api";
import { isCoordinator, isRoomId } from "./types";
import { useTimelineItems } from "./useTimelineItems";
import { isRunning } from "./logic/localMessages";
import { conversationTexts, isZh, pickZh } from "./texts";
import { useConversation } from "./useConversation";
import { useThreads } from "./useThreads";
import { useDrafts } from "./useDrafts";
import { useHost } from "./useHost";
import { useTurnActions } from "./useTurnActions";
import { useTurnState } from "./turnRunner";
import { useSelectionSync, type FocusRequest } from "./useSelectionSync";
import { useComposerChoices } from "./useComposerChoices";
import { Timeline } from "./Timeline";
import { ColumnHeader } from "./ColumnHeader";
import { ColumnComposer } from "./ColumnComposer";
import { composerPlaceholder, statusShown, waitingHere } from "./logic/column";
import { useFrontDoor } from "./FrontDoor";
import { EmptyView, StatusLine } from "./ViewParts";
import { TimelineFooter } from "./TimelineFooter";
import { useCardEnv, useRows } from "./useRows";
import type { ConversationSlots } from "./slots";
import { loadMarkdown } from "./markdown/loader";
import { useVoice } from "../voice/useVoice";
import { useHiredOffer } from "./useHiredOffer";
import "./conversation.css";

export type { ConversationSlots };

export interface ConversationViewProps {
  api: ConversationApi;
  /** Selected roster entry ("" when none). */
  botId: string;
  slots?: ConversationSlots;
}

export function ConversationView({ api, botId, slots }: ConversationViewProps) {
  const turn = useTurnState();
  const host = useHost(api, botId, turn.sending);
  const { lang, roster, threadId } = host;
  const t = conversationTexts(lang);
  const zh = isZh(lang);
  const room = isRoomId(botId);
  const rosterMap = useMemo(
    () => new Map(roster.map((b) => [b.id, b])),
    [roster],
  );
  const bot = rosterMap.get(botId);
  const frontDoor = isCoordinator(bot);
  const sendingHere = turn.sending && turn.botId === botId;

  const choices = useComposerChoices(botId, host.ws);
  const [notice, setNotice] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [pinSignal, setPinSignal] = useState(0);
  const [focus, setFocus] = useState<FocusRequest | null>(null);

  const conv = useConversation({
    api,
    botId,
    threadId,
    initial: host.initial,
    sending: turn.sending,
    // Only a room turn pauses the room's poll; a bot turn elsewhere does not.
    roomStreaming:
      room && turn.sending && turn.botId !== null && isRoomId(turn.botId),
    // The reply of the turn being sent is drawn by the live message until the turn ends.
    liveReplyId: sendingHere ? turn.replyId : null,
  });
  const threads = useThreads({
    api,
    botId,
    threadId,
    switchThread: host.switchThread,
    reportFailure: host.reportFailure,
  });
  const { draft, change: changeDraft } = useDrafts(botId);
  useHiredOffer({
    botId,
    zh,
    input: draft.input,
    setInput: (input) => changeDraft({ input }),
    setSkillId: choices.setSkillId,
  });
  const actions = useTurnActions({
    api,
    botId,
    host,
    threadId,
    mode: choices.mode,
    skillId: choices.skillId,
    model: choices.model,
    draft,
    changeDraft,
    appendLocal: conv.appendLocal,
    removeLocals: conv.removeLocals,
    reload: conv.reload,
    reloadThreads: threads.ops.reloadList,
    loadedMessages: conv.loadedMessages,
    setNotice,
    pin: () => setPinSignal((n) => n + 1),
    slots,
  });

  // Start fetching the Markdown renderer as soon as a conversation is on screen.
  useEffect(() => {
    void loadMarkdown().catch(() => undefined);
  }, []);

  useSelectionSync({
    host,
    botId,
    bot,
    room,
    fellBack: conv.snapshot?.fellBack,
    detailBot: conv.snapshot?.bot,
    updateBot: api.updateBot,
    reload: conv.reload,
    threadOps: threads.ops,
    focus,
    onFocus: setFocus,
  });

  const { items, live: liveItem } = useTimelineItems(
    conv.messages,
    rosterMap,
    sendingHere ? turn : null,
  );

  const cardEnv = useCardEnv({
    api,
    botId,
    room,
    frontDoor,
    lang,
    sending: turn.sending,
    submit: actions.submit,
    reload: conv.reload,
    rosterMap,
  });
  const { rowActions: plainRowActions, renderCard } = useRows({
    api,
    t,
    share: actions.share,
    changeDraft,
    setExpanded,
    outer: slots?.renderCard,
    env: cardEnv,
  });
  const voice = useVoice({
    input: draft.input,
    setInput: (input) => changeDraft({ input }),
    setNotice,
    pendingAttachments: draft.pending.length,
    sending: turn.sending,
  });
  const rowActions = useMemo(
    () => ({ ...plainRowActions, speech: voice.speech }),
    [plainRowActions, voice.speech],
  );
  // A reply still being written (another tab, or a turn from before a reload).
  const replying =
    sendingHere || (!turn.sending && conv.loadedMessages.some(isRunning));
  const door = useFrontDoor({
    api,
    enabled: frontDoor,
    botId,
    zh,
    desk: host.desk,
    goals: host.goals,
    busy: replying,
    t,
  });

  if (!botId || !bot) {
    return (
      <section className="cb-conversation is-empty">
        <div className="cb-empty-state">{t.selectOrCreate}</div>
      </section>
    );
  }

  const botApprovals = waitingHere(host.approvals, botId);
  const name = pickZh(lang, bot.name, bot.nameZh) || bot.id;
  const hasMessages = conv.messages.length > 0;
  const status = statusShown({
    desktop: host.desktop,
    cloudAgentOnline: host.cloudAgentOnline,
    frontDoor,
    hasMessages,
  }) && (
    <StatusLine
      desktop={host.desktop}
      cloudAgentOnline={host.cloudAgentOnline}
      door={frontDoor && hasMessages ? door : null}
      busy={replying}
      needsYou={botApprovals.length}
      t={t}
    />
  );
  return (
    <section
      className={`cb-conversation${frontDoor ? " is-front-door" : ""}`}
      data-bot-id={botId}
      data-thread-id={threadId}
    >
      <ColumnHeader
        api={api}
        host={host}
        botId={botId}
        bot={bot}
        room={room}
        t={t}
        waiting={botApprovals.length}
        choices={choices}
        threads={threads}
        actions={actions}
        moreActions={slots?.headerActions}
        status={status || undefined}
      />
      {slots?.top?.(actions.submit)}
      <Timeline
        viewKey={conv.viewKey}
        items={items}
        expanded={expanded}
        frontDoor={frontDoor}
        isRoom={room}
        lang={lang}
        apiBase={host.apiBase}
        t={t}
        actions={rowActions}
        currentBot={bot}
        renderCard={renderCard}
        footer={
          <TimelineFooter
            typing={sendingHere && !liveItem}
            statusLabel={turn.statusLabel}
            approvals={frontDoor ? [] : botApprovals}
            messages={conv.messages}
            renderCard={renderCard}
            ideas={frontDoor && hasMessages ? door.chips : []}
            ideasDisabled={turn.sending}
            onIdea={actions.sendChip}
            t={t}
          />
        }
        empty={
          conv.loaded && (
            <EmptyView
              frontDoor={frontDoor}
              bot={bot}
              userName={host.userName}
              lang={lang}
              mode={choices.mode}
              chips={door.chips}
              chipsDisabled={turn.sending}
              onChip={actions.sendChip}
              t={t}
            />
          )
        }
        pinSignal={pinSignal}
        focusId={focus && focus.key === conv.viewKey ? focus.id || null : null}
      />
      {!frontDoor && slots?.dock?.(botApprovals, cardEnv)}
      <ColumnComposer
        key={botId}
        draft={draft}
        changeDraft={changeDraft}
        placeholder={composerPlaceholder(t, {
          sending: turn.sending,
          frontDoor,
          name,
        })}
        running={turn.sending}
        actions={actions}
        host={host}
        botId={botId}
        routines={conv.snapshot?.routines}
        choices={choices}
        notice={notice}
        voice={voice}
        lang={lang}
        t={t}
      />
    </section>
  );
}
