// The conversation column: header, timeline and composer for one bot or room. The
// data, drafts and actions live in hooks; this file only puts them together.

import { useCallback, useEffect, useMemo, useState } from "react";
import type { ConversationApi } from "./api";
import type { WorkMode } from "./types";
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
import { useEventBus } from "../core/events";
import { useSelectionSync, type FocusRequest } from "./useSelectionSync";
import { Timeline } from "./Timeline";
import { Composer } from "./Composer";
import { Header } from "./Header";
import { HeaderMore } from "./HeaderMore";
import { ThreadBar } from "./ThreadBar";
import { Chips, Greeting, useFrontDoor } from "./FrontDoor";
import { EmptyConversation, StatusLine } from "./ViewParts";
import { TimelineFooter } from "./TimelineFooter";
import { useCardEnv, useMenus, useRows } from "./useRows";
import type { ConversationSlots } from "./slots";
import { loadMarkdown } from "./markdown/loader";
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
  const { lang, roster, threadId, unreadFor } = host;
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

  const [ownMode, setOwnMode] = useState<WorkMode>("agent");
  const bus = useEventBus();
  const mode = (host.ws?.workModeOf(botId) as WorkMode | undefined) ?? ownMode;
  const setMode = useCallback(
    (m: WorkMode) => {
      setOwnMode(m);
      bus.emit("workModeChanged", { botId, mode: m });
    },
    [bus, botId],
  );
  const [skillId, setSkillId] = useState<string | null>(null);
  const [model, setModel] = useState<{ botId: string; id: string } | null>(
    null,
  );
  const modelHere = model?.botId === botId ? model.id : null;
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
    roomStreaming: room && turn.sending && turn.botId !== null && isRoomId(turn.botId),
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
  const actions = useTurnActions({
    api,
    botId,
    host,
    threadId,
    mode,
    skillId,
    model: modelHere,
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
  const { rowActions, renderCard } = useRows({
    api,
    t,
    share: actions.share,
    changeDraft,
    setExpanded,
    outer: slots?.renderCard,
    env: cardEnv,
  });
  const menus = useMenus({
    skills: host.skills,
    roster,
    botId,
    routines: conv.snapshot?.routines,
    plugins: host.plugins,
    setMode,
    setSkillId,
  });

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

  const botApprovals = host.approvals.filter(
    (a) => a.botId === botId && (a.status ?? "pending") === "pending",
  );
  const name = pickZh(lang, bot.name, bot.nameZh) || bot.id;
  const withStatus =
    host.desktop ||
    host.cloudAgentOnline === false ||
    (frontDoor && conv.messages.length > 0);
  const status = withStatus && (
    <StatusLine
      desktop={host.desktop}
      cloudAgentOnline={host.cloudAgentOnline}
      door={frontDoor && conv.messages.length > 0 ? door : null}
      busy={replying}
      needsYou={botApprovals.length}
      t={t}
    />
  );
  const empty = !conv.loaded ? null : frontDoor ? (
    <Greeting userName={host.userName} zh={zh} t={t}>
      <Chips
        chips={door.chips}
        disabled={turn.sending}
        onPick={actions.sendChip}
      />
    </Greeting>
  ) : (
    <EmptyConversation bot={bot} lang={lang} mode={mode} t={t} />
  );

  const placeholder = turn.sending
    ? t.placeholderRunning
    : frontDoor
      ? t.placeholderFrontDoor
      : t.placeholder(name);

  return (
    <section
      className={`cb-conversation${frontDoor ? " is-front-door" : ""}`}
      data-bot-id={botId}
      data-thread-id={threadId}
    >
      <Header
        bot={bot}
        lang={lang}
        isRoom={room}
        t={t}
        pendingApprovals={botApprovals.length}
        onInvite={actions.invite}
        onOpenApprovals={host.openApprovals}
        threadBar={
          <ThreadBar
            threadId={threadId}
            threads={threads.threads}
            archived={threads.archived}
            unreadFor={unreadFor}
            ops={threads.ops}
            t={t}
          />
        }
        mode={mode}
        onMode={setMode}
        skills={host.skills}
        skillId={skillId}
        onSkill={setSkillId}
        chatModels={host.chatModels}
        model={modelHere}
        onModel={(id) => setModel(id ? { botId, id } : null)}
        owner={host.owner}
        onSaveAsPlay={() => void actions.saveAsPlay()}
        extraActions={(close) => (
          <>
            <HeaderMore
              api={api}
              ws={host.ws}
              botId={botId}
              bot={bot}
              owner={host.owner}
              lang={lang}
              t={t}
              close={close}
              stopReply={actions.stop}
              reportFailure={host.reportFailure}
            />
            {slots?.headerActions}
          </>
        )}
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
            ideas={frontDoor && conv.messages.length > 0 ? door.chips : []}
            ideasDisabled={turn.sending}
            onIdea={actions.sendChip}
            t={t}
          />
        }
        empty={empty}
        pinSignal={pinSignal}
        focusId={focus && focus.key === conv.viewKey ? focus.id || null : null}
      />
      {!frontDoor && slots?.dock?.(botApprovals, cardEnv)}
      <Composer
        key={botId}
        value={draft.input}
        onChange={(input) => changeDraft({ input })}
        placeholder={placeholder}
        running={turn.sending}
        quote={draft.quote}
        onClearQuote={() => changeDraft({ quote: null })}
        attachments={draft.pending}
        onRemoveAttachment={(id) =>
          changeDraft((d) => ({ pending: d.pending.filter((a) => a.id !== id) }))
        }
        onFiles={(files) => void actions.uploadFiles(files)}
        onSubmit={() => actions.submit()}
        onStop={actions.stop}
        commandItems={menus.commands}
        mentionItems={menus.mentions}
        onPickEffect={menus.pick}
        notice={notice}
        lang={lang}
        t={t}
      />
    </section>
  );
}
