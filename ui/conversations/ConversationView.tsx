// The conversation column: header, timeline and composer for one bot or room.

import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from "react";
import type { ConversationApi } from "./api";
import type {
  ChatMessage,
  ChatThread,
  MessageAttachment,
  RosterEntry,
  WorkMode,
} from "./types";
import { isCoordinator, isRoomId } from "./types";
import { assembleTimeline, type TimelineItem } from "./logic/timeline";
import { liveMessage } from "./logic/liveTurn";
import {
  commandItems,
  isStopPhrase,
  mentionItems,
  withQuote,
  FILES_PER_PICK,
  MAX_PENDING,
  type MenuItem,
  type SkillRef,
} from "./logic/composer";
import { buildPlay } from "./logic/saveAsPlay";
import {
  firstName,
  greeting,
  starterPrompts,
  suggestions,
  type Idea,
} from "./logic/frontDoor";
import { conversationTexts, isZh } from "./texts";
import { useConversation } from "./useConversation";
import { turnRunner, useTurnState, type TurnContext } from "./turnRunner";
import { Timeline } from "./Timeline";
import { Composer } from "./Composer";
import { Header } from "./Header";
import { ThreadBar } from "./ThreadBar";
import { Avatar } from "./Avatar";
import type { CardRenderer, RowActions } from "./MessageRow";
import { loadMarkdown } from "./markdown/loader";
import "./conversation.css";

export interface ConversationViewProps {
  api: ConversationApi;
  /** Selected roster entry ("" when none). */
  botId: string;
  /** Bots and rooms of the sidebar. */
  roster: RosterEntry[];
  lang: string;
  locale: string;
  apiBase: string;
  userName?: string;
  owner?: boolean;
  desktop?: boolean;
  cloudAgentOnline?: boolean | null;
  skills?: SkillRef[];
  chatModels?: string[];
  plugins?: { id: string; name?: string }[];
  /** Pending approvals of the workspace. */
  approvals?: Record<string, unknown>[];
  desk?: { ideas?: Idea[]; now?: string; done?: string; next?: string } | null;
  goals?: {
    title?: string;
    status?: string;
    nextAction?: string;
    lastProgress?: string;
  }[];
  /** Messages the bootstrap already loaded for this entry; the first load is skipped once. */
  initial?: { botId: string; messages: ChatMessage[] } | null;
  /** Unread notification counts keyed "{botId}:{threadId}". */
  unreadCounts?: Record<string, number>;
  /** A request from the sidebar to open a side chat. */
  threadRequest?: { threadId: string; nonce: number } | null;
  /** The screen caption while the computer works (front-door status). */
  computerCaption?: string | null;
  playbookPrompt?: string;
  reportFailure(error: unknown): void;
  setNotice?(text: string | null): void;
  setPageError?(text: string | null): void;
  dismissErrorDeck?(): void;
  onRosterPatch?(id: string, patch: Record<string, unknown>): void;
  onApprovals?(approvals: Record<string, unknown>[]): void;
  onThreads?(
    botId: string,
    threads: ChatThread[],
    currentThreadId: string,
  ): void;
  onOpenApprovals?(): void;
  onOpenComputer?(): void;
  onLocalRequest?(request: Record<string, unknown>): void;
  detectLocalRequest?(text: string): void;
  onMarkThreadRead?(botId: string, threadId: string): void;
  afterTurn?(): Promise<void>;
  /** A background task of this bot is queued or running (its list is kept elsewhere). */
  tasksActive?: boolean;
  /** Reload the bot's background tasks; called with the conversation every 3 s while active. */
  reloadTasks?(): Promise<void>;
  /** A reply came from a fallback model: read the model health again. */
  onModelFallback?(): void;
  /** "Save as play" created a skill: reload the skill list. */
  onSkillsChanged?(): void;
  renderCard?: CardRenderer;
  headerActions?: ReactNode;
}

let sessionWorkMode: WorkMode = "agent";
let removeLocalMessages: ((text: string) => void) | null = null;

/** The error deck's "retry" and "switch_model": send the last turn again (without the model). */
export function retryLastTurn(switchModel: boolean): void {
  turnRunner.retry(switchModel, (text) => removeLocalMessages?.(text));
}

/** Aborts the running turn's stream (the shell's "Stop all" begins with this). */
export function abortRunningTurn(): void {
  turnRunner.stop();
}

function absoluteUrl(url: string): string {
  try {
    return new URL(url, window.location.origin).toString();
  } catch {
    return url;
  }
}

export function ConversationView(props: ConversationViewProps) {
  const { api, botId, roster, lang } = props;
  const t = conversationTexts(lang);
  const zh = isZh(lang);
  const room = isRoomId(botId);
  const rosterMap = useMemo(
    () => new Map(roster.map((b) => [b.id, b])),
    [roster],
  );
  const bot = rosterMap.get(botId);
  const frontDoor = isCoordinator(bot);
  const turn = useTurnState();
  const sendingHere = turn.sending && turn.botId === botId;

  const [input, setInput] = useState("");
  const [quote, setQuote] = useState<string | null>(null);
  const [pending, setPending] = useState<MessageAttachment[]>([]);
  const [notice, setNotice] = useState<string | null>(null);
  const [mode, setModeState] = useState<WorkMode>(sessionWorkMode);
  const [skillId, setSkillId] = useState<string | null>(null);
  const [model, setModel] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [pinSignal, setPinSignal] = useState(0);
  const [approvals, setApprovals] = useState(props.approvals ?? []);
  const [routines, setRoutines] = useState<{ id: string; title?: string }[]>(
    [],
  );
  const [statusOpen, setStatusOpen] = useState(false);
  useEffect(() => setApprovals(props.approvals ?? []), [props.approvals]);

  const setMode = (m: WorkMode) => {
    sessionWorkMode = m;
    setModeState(m);
  };

  const propsRef = useRef(props);
  propsRef.current = props;

  const conv = useConversation({
    api,
    botId,
    initial: props.initial,
    sending: turn.sending,
    roomStreaming: turn.sending && room,
    reportFailure: (e) => propsRef.current.reportFailure(e),
    onBotDetail: (d) => {
      if (d.bot) propsRef.current.onRosterPatch?.(botId, d.bot);
      if (Array.isArray(d.routines))
        setRoutines(d.routines as { id: string; title?: string }[]);
    },
    onApprovals: (list) => {
      setApprovals(list);
      propsRef.current.onApprovals?.(list);
    },
    onSelectionChange: () => {
      setInput("");
      setPending([]);
      setQuote(null);
      setModel(null);
    },
  });

  removeLocalMessages = (text) =>
    conv.setMessages((list) =>
      list.filter((m) => !(m.id.startsWith("local-") && m.text === text)),
    );

  // Start fetching the Markdown renderer as soon as a conversation is on screen.
  useEffect(() => {
    void loadMarkdown().catch(() => undefined);
  }, []);

  // While a background task runs, its list and the conversation refresh every 3 s.
  useEffect(() => {
    if (!props.tasksActive || room) return;
    const timer = window.setInterval(() => {
      if (document.hidden) return;
      void propsRef.current.reloadTasks?.().catch(() => undefined);
      void conv.reload({ quiet: true });
    }, 3000);
    return () => window.clearInterval(timer);
  }, [props.tasksActive, room, conv.reload]); // eslint-disable-line react-hooks/exhaustive-deps

  // Selecting a bot with unread set clears it.
  useEffect(() => {
    if (!bot || room || !bot.unread) return;
    void api.updateBot(botId, { unread: false }).then(
      () => propsRef.current.onRosterPatch?.(botId, { unread: false }),
      () => undefined,
    );
  }, [botId]); // eslint-disable-line react-hooks/exhaustive-deps

  // Side chats for the sidebar, and requests from it.
  useEffect(() => {
    props.onThreads?.(botId, conv.threads, conv.threadId);
  }, [botId, conv.threads, conv.threadId]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (props.threadRequest && props.threadRequest.threadId !== conv.threadId) {
      setInput("");
      conv.threadOps.switchTo(props.threadRequest.threadId);
    }
  }, [props.threadRequest?.nonce]); // eslint-disable-line react-hooks/exhaustive-deps

  const unreadFor = useCallback(
    (thread: string) => props.unreadCounts?.[`${botId}:${thread}`] ?? 0,
    [props.unreadCounts, botId],
  );
  useEffect(() => {
    if (unreadFor(conv.threadId) > 0)
      props.onMarkThreadRead?.(botId, conv.threadId);
  }, [conv.threadId, unreadFor]); // eslint-disable-line react-hooks/exhaustive-deps

  // Timeline: loaded rows are assembled once per list; the live message is appended.
  const baseItems = useMemo(
    () => assembleTimeline(conv.messages, rosterMap),
    [conv.messages, rosterMap],
  );
  // Approvals that some message already shows (kept per list, not per streamed delta).
  const approvalRefs = useMemo(
    () =>
      new Set(
        conv.messages
          .flatMap((m) => [
            m.approvalId,
            (m.approval as { id?: string } | undefined)?.id,
          ])
          .filter(Boolean),
      ),
    [conv.messages],
  );
  const liveItem: TimelineItem | null = useMemo(() => {
    if (!sendingHere || !turn.liveText) return null;
    const speaker = turn.speaker
      ? { speakerBotId: turn.speaker.id, speakerName: turn.speaker.name }
      : undefined;
    const message = liveMessage(turn.liveText, turn.tools, speaker);
    return {
      message,
      folded: 0,
      speakerName: speaker?.speakerName,
      speaker: speaker ? rosterMap.get(speaker.speakerBotId) : undefined,
    };
  }, [sendingHere, turn.liveText, turn.tools, turn.speaker, rosterMap]);
  const items = useMemo(
    () => (liveItem ? [...baseItems, liveItem] : baseItems),
    [baseItems, liveItem],
  );

  const ctxRef = useRef<() => TurnContext>(null!);
  ctxRef.current = () => ({
    api,
    botId,
    threadId: conv.threadId,
    locale: props.locale,
    lang,
    workMode: mode,
    selectedSkillId: skillId ?? undefined,
    appendLocal: (m) => conv.setMessages((list) => [...list, m]),
    reload: () => conv.reload(),
    afterTurn: async () => {
      await propsRef.current.afterTurn?.();
      await conv.threadOps.reloadList();
      const r = await api.approvals().catch(() => null);
      if (r?.approvals) {
        setApprovals(r.approvals);
        propsRef.current.onApprovals?.(r.approvals);
      }
    },
    reportFailure: (e) => propsRef.current.reportFailure(e),
    dismissErrorDeck: () => propsRef.current.dismissErrorDeck?.(),
    setNotice: (text) => propsRef.current.setNotice?.(text),
    onLocalRequest: (r) => propsRef.current.onLocalRequest?.(r),
    detectLocalRequest: (text) => propsRef.current.detectLocalRequest?.(text),
    openComputer: () => propsRef.current.onOpenComputer?.(),
    onModelFallback: () => propsRef.current.onModelFallback?.(),
    refetchScreen: () => void api.screen?.(botId).catch(() => undefined),
    clearPendingAttachments: () => setPending([]),
  });

  const stop = useCallback(
    () => turnRunner.stop({ api, botId: turnRunner.getState().botId ?? botId }),
    [api, botId],
  );

  const submit = useCallback(
    (given?: string) => {
      const text = (given ?? input).trim();
      if (!text && pending.length === 0) return;
      if (turnRunner.getState().sending && isStopPhrase(text)) {
        stop();
        setInput("");
        return;
      }
      const message = withQuote(quote, text);
      setPinSignal((n) => n + 1);
      const options = {
        mode,
        skillId: skillId ?? undefined,
        model: model ?? undefined,
      };
      turnRunner.run(ctxRef.current(), {
        text: message,
        attachments: pending,
        options,
      });
      if (given === undefined) setInput("");
      setQuote(null);
    },
    [input, pending, quote, mode, skillId, model, stop],
  );

  // Escape stops a running turn unless something on top handles it.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (
        e.key !== "Escape" ||
        e.defaultPrevented ||
        !turnRunner.getState().sending
      )
        return;
      if (document.querySelector("[role=dialog][aria-modal=true], .cb-palette"))
        return;
      stop();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [stop]);

  const uploadFiles = useCallback(
    async (files: File[]) => {
      const pick = files.slice(0, FILES_PER_PICK);
      const uploaded: MessageAttachment[] = [];
      try {
        for (const file of pick) {
          const reply = await api.uploadAttachment(botId, file);
          if (reply.attachment) uploaded.push(reply.attachment);
        }
      } catch (error) {
        propsRef.current.reportFailure(error);
        return;
      }
      setPending((list) => [...list, ...uploaded].slice(0, MAX_PENDING));
    },
    [api, botId],
  );

  const share = useCallback(
    async (m: ChatMessage, viaHeader = false): Promise<"ok" | "failed"> => {
      try {
        const reply = await api.shareMessage(botId, m.id);
        const url = absoluteUrl(reply.url ?? "");
        try {
          await navigator.clipboard.writeText(url);
        } catch {
          if (viaHeader) propsRef.current.setPageError?.(url);
          else setNotice(url);
        }
        return "ok";
      } catch (error) {
        if (viaHeader) propsRef.current.reportFailure(error);
        else setNotice(error instanceof Error ? error.message : String(error));
        return "failed";
      }
    },
    [api, botId],
  );

  const actions: RowActions = useMemo(
    () => ({
      toggleExpanded: (id) =>
        setExpanded((s) => {
          const next = new Set(s);
          if (next.has(id)) next.delete(id);
          else next.add(id);
          return next;
        }),
      reply: (m) => setQuote(m.text),
      share: (m) => share(m),
    }),
    [share],
  );

  const invite = () => {
    const last = [...conv.messages]
      .reverse()
      .find(
        (m) =>
          (m.role === "user" || m.role === "assistant") &&
          !m.id.startsWith("local-"),
      );
    if (!last) {
      props.setPageError?.(t.nothingToShare);
      return;
    }
    void share(last, true);
  };

  const saveAsPlay = async () => {
    const draft = buildPlay(conv.messages);
    if (!draft) {
      props.setPageError?.(t.finishTurnFirst);
      return;
    }
    try {
      await api.createSkill(draft);
      props.onSkillsChanged?.();
    } catch (error) {
      props.reportFailure(error);
    }
  };

  const pickEffect = (item: MenuItem) => {
    if (item.mode) setMode(item.mode);
    if (item.skillId) setSkillId(item.skillId);
  };

  const cmdItems = useMemo(
    () => commandItems(props.skills ?? []),
    [props.skills],
  );
  const menItems = useMemo(
    () =>
      mentionItems({
        roster,
        currentBotId: botId,
        routines,
        plugins: props.plugins ?? [],
      }),
    [roster, botId, routines, props.plugins],
  );

  if (!botId || !bot) {
    return (
      <section className="cb-conversation is-empty">
        <div className="cb-empty-state">{t.selectOrCreate}</div>
      </section>
    );
  }

  const botApprovals = approvals.filter(
    (a) => a.botId === botId && (a.status ?? "pending") === "pending",
  );
  const orphanApprovals = frontDoor
    ? []
    : botApprovals.filter((a) => !approvalRefs.has(a.id as string));

  // Front door: greeting and ideas.
  const ideas: Idea[] = props.desk?.ideas?.length
    ? props.desk.ideas
    : (props.goals ?? [])
        .filter((g) => g.status !== "done")
        .slice(0, 3)
        .map((g) => ({ en: g.nextAction, zh: g.nextAction }));
  const chips = frontDoor
    ? suggestions(ideas, starterPrompts(botId, props.playbookPrompt), zh)
    : [];
  const hello = greeting(new Date().getHours());
  const activeGoals = (props.goals ?? []).filter((g) => g.status !== "done");
  const statusNote = props.desktop
    ? t.statusDesktop
    : props.cloudAgentOnline === false
      ? t.statusOffline
      : null;
  const doorStatus = sendingHere
    ? t.replying
    : props.computerCaption ||
      props.desk?.now ||
      activeGoals[0]?.nextAction ||
      t.idle;
  const showDoorStatus = !statusNote && frontDoor && conv.messages.length > 0;

  const status = statusNote ? (
    <div className="cb-door-status">
      <span className="cb-dot is-warn" />
      {statusNote}
    </div>
  ) : showDoorStatus ? (
    <div className="cb-status-wrap">
      <button
        type="button"
        className="cb-door-status is-button"
        onClick={() => setStatusOpen(!statusOpen)}
        aria-expanded={statusOpen}
      >
        <span className={`cb-dot${sendingHere ? " is-busy" : ""}`} />
        {doorStatus}
      </button>
      {statusOpen && (
        <dl className="cb-status-panel">
          <dt>{t.doing}</dt>
          <dd>{doorStatus}</dd>
          <dt>{t.done}</dt>
          <dd>{props.desk?.done || activeGoals[0]?.lastProgress || "—"}</dd>
          <dt>{t.next}</dt>
          <dd>
            {props.desk?.next ||
              activeGoals
                .slice(0, 3)
                .map((g) => g.title)
                .join(" · ") ||
              "—"}
          </dd>
          <dt>{t.needsYou}</dt>
          <dd>
            {botApprovals.length
              ? t.needsYouCount(botApprovals.length)
              : t.nothing}
          </dd>
        </dl>
      )}
    </div>
  ) : undefined;

  const chipButtons = (cls: string) => (
    <div className={cls}>
      {chips.map((c) => (
        <button
          key={c}
          type="button"
          className="cb-suggestion"
          disabled={turn.sending}
          onClick={() => submit(c)}
        >
          {c}
        </button>
      ))}
    </div>
  );

  const empty = !conv.loaded ? null : frontDoor ? (
    <div className="cb-front-door">
      <h2 className="cb-greeting">{`${zh ? hello.zh : hello.en}, ${firstName(props.userName)}`}</h2>
      <p className="cb-greeting-line">{t.greetingLine}</p>
      {chipButtons("cb-suggestions")}
    </div>
  ) : (
    <div className="cb-empty-conversation">
      <Avatar bot={bot} size={56} />
      <div className="cb-empty-name">{bot.name}</div>
      {bot.role && <div className="cb-empty-role">{bot.role}</div>}
      <div className="cb-empty-mode">{t.emptyByMode[mode]}</div>
    </div>
  );

  const footer = (
    <>
      {sendingHere && !liveItem && (
        <div className="cb-typing" role="status">
          <span className="cb-typing-dots" aria-hidden="true">
            <i />
            <i />
            <i />
          </span>
          <span>{turn.statusLabel || t.thinking}</span>
        </div>
      )}
      {orphanApprovals.map((a) => (
        <div key={String(a.id)} className="cb-orphan-approval">
          {props.renderCard
            ? props.renderCard("approval", {
                id: `approval-${a.id}`,
                role: "assistant",
                text: "",
                approval: a,
              })
            : String(a.title ?? a.id)}
        </div>
      ))}
      {frontDoor && chips.length > 0 && conv.messages.length > 0 && (
        <div className="cb-ideas">
          <div className="cb-section-title">{t.ideas}</div>
          {chipButtons("cb-suggestions")}
        </div>
      )}
    </>
  );

  const placeholder = turn.sending
    ? t.placeholderRunning
    : frontDoor
      ? t.placeholderFrontDoor
      : t.placeholder((zh && bot.nameZh) || bot.name || bot.id);

  return (
    <section
      className={`cb-conversation${frontDoor ? " is-front-door" : ""}`}
      data-bot-id={botId}
      data-thread-id={conv.threadId}
    >
      <Header
        bot={bot}
        isRoom={room}
        t={t}
        pendingApprovals={approvals.length}
        onInvite={invite}
        onOpenApprovals={props.onOpenApprovals}
        threadBar={
          <ThreadBar
            threadId={conv.threadId}
            threads={conv.threads}
            archived={conv.archivedThreads}
            unreadFor={unreadFor}
            ops={conv.threadOps}
            t={t}
          />
        }
        mode={mode}
        onMode={setMode}
        skills={props.skills ?? []}
        skillId={skillId}
        onSkill={setSkillId}
        chatModels={props.chatModels ?? []}
        model={model}
        onModel={setModel}
        owner={props.owner ?? false}
        onSaveAsPlay={() => void saveAsPlay()}
        extraActions={props.headerActions}
        status={status}
      />
      <Timeline
        viewKey={conv.viewKey}
        items={items}
        expanded={expanded}
        frontDoor={frontDoor}
        isRoom={room}
        lang={lang}
        apiBase={props.apiBase}
        t={t}
        actions={actions}
        currentBot={bot}
        renderCard={props.renderCard}
        footer={footer}
        empty={empty}
        pinSignal={pinSignal}
      />
      <Composer
        value={input}
        onChange={setInput}
        placeholder={placeholder}
        running={turn.sending}
        quote={quote}
        onClearQuote={() => setQuote(null)}
        attachments={pending}
        onRemoveAttachment={(id) =>
          setPending((l) => l.filter((a) => a.id !== id))
        }
        onFiles={(files) => void uploadFiles(files)}
        onSubmit={() => submit()}
        onStop={stop}
        commandItems={cmdItems}
        mentionItems={menItems}
        onPickEffect={pickEffect}
        notice={notice}
        lang={lang}
        t={t}
      />
    </section>
  );
}
