import "../theme/index.css";
import {
  Suspense,
  lazy,
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ComponentType,
} from "react";
import type { StaffBot } from "../core/api/records";
import type { ErrorPresentation } from "../core/api/errors";
import type { WorkspaceSession } from "../core/session/types";
import {
  abortRunningTurn,
  ConversationView,
  retryLastTurn,
} from "../conversations/ConversationView";
import { conversationApi } from "../conversations/clientApi";
import { turnRunner, useTurnState } from "../conversations/turnRunner";
import type { ChatMessage } from "../conversations/types";
import {
  shellApi,
  type ChatThread,
  type NotificationCounts,
  type SearchHit,
} from "./api";
import { CommandPalette } from "./CommandPalette";
import { ComputerPane } from "./ComputerPane";
import {
  accountPageUrl,
  FEEDBACK_URL,
  openExternal,
  PRICING_PAGE,
  USAGE_URL,
} from "./links";
import type { MenuItem } from "../kit/Menu";
import { MobileDock } from "./MobileDock";
import { ACTION_IDS, type ActionId, type PaletteItem } from "./palette";
import {
  hasPanel,
  PANEL_LOADERS,
  type PanelKind,
  type PanelProps,
} from "./panels";
import { apiHost } from "./origin";
import {
  buildRoster,
  displayName,
  displayOrder,
  displayRole,
  effectiveSelection,
  isCoordinator,
  isRoomId,
} from "./roster";
import { focusComposer, SHELL_EVENTS, useGlobalShortcuts } from "./shortcuts";
import { HowToSheet, ShortcutsSheet } from "./Sheets";
import { Sidebar } from "./Sidebar";
import { StatusBar, type StatusLine } from "./StatusBar";
import { StatusBlock } from "../kit/StatusBlock";
import { stopSummary } from "./stopSummary";
import { fill, shellTexts } from "./text";
import { Toast } from "./Toast";
import { UpdateBanner } from "./UpdateBanner";
import { useVisibleInterval } from "../kit/useVisibleInterval";

const RAIL_KEY = "morvex-bot.railCollapsed";

function readCollapsed(): boolean {
  try {
    return window.localStorage.getItem(RAIL_KEY) === "1";
  } catch {
    return false;
  }
}

function storeCollapsed(v: boolean): void {
  try {
    window.localStorage.setItem(RAIL_KEY, v ? "1" : "0");
  } catch {
    /* storage unavailable: the flag lasts for this page only */
  }
}

const lazyPanels = new Map<PanelKind, ComponentType<PanelProps>>();
function panelComponent(kind: PanelKind): ComponentType<PanelProps> | null {
  const loader = PANEL_LOADERS[kind];
  if (!loader) return null;
  let c = lazyPanels.get(kind);
  if (!c) {
    c = lazy(loader);
    lazyPanels.set(kind, c);
  }
  return c;
}

function activityText(item: unknown, lang: string): string {
  if (typeof item === "string") return item;
  if (item && typeof item === "object") {
    const r = item as Record<string, unknown>;
    if (lang === "zh" && typeof r.textZh === "string" && r.textZh)
      return r.textZh;
    for (const k of ["text", "title", "summary", "label", "message"]) {
      if (typeof r[k] === "string" && r[k]) return r[k] as string;
    }
  }
  return "";
}

function activityTime(item: unknown): number {
  const r = (item ?? {}) as Record<string, unknown>;
  const v = r.createdAt ?? r.at ?? r.time;
  if (typeof v === "number") return v;
  if (typeof v === "string") return Date.parse(v) || 0;
  return 0;
}

/** The two most recent activity lines (newest first). */
function latestActivity(list: unknown[], lang: string): string[] {
  const timed = list.every((it) => activityTime(it) > 0);
  const ordered = timed
    ? [...list].sort((a, b) => activityTime(b) - activityTime(a))
    : list;
  return ordered
    .map((it) => activityText(it, lang))
    .filter(Boolean)
    .slice(0, 2);
}

// The workspace: status bar, sidebar, conversation column and computer pane.
export function Workspace({ session }: { session: WorkspaceSession }) {
  const { data, actions, lang } = session;
  const t = shellTexts(lang);
  const api = useMemo(() => shellApi(session.client), [session.client]);
  const owner = data.viewerRole === "owner";
  const desktop = session.desktopRuntime;

  const roster = useMemo(
    () => buildRoster(data.bots, data.rooms),
    [data.bots, data.rooms],
  );
  const ordered = useMemo(() => displayOrder(roster), [roster]);
  const selectedId = effectiveSelection(roster, data.selectedId);
  const selected = roster.find((b) => b.id === selectedId) ?? null;
  const selectedIsRoom = selected ? isRoomId(selected.id) : false;

  const [collapsed, setCollapsed] = useState(readCollapsed);
  const [paneOpen, setPaneOpen] = useState(() => window.innerWidth >= 1280);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  const [howtoOpen, setHowtoOpen] = useState(false);
  const [stopBusy, setStopBusy] = useState(false);
  const [query, setQuery] = useState("");
  const [hits, setHits] = useState<SearchHit[]>([]);
  const [counts, setCounts] = useState<NotificationCounts | null>(null);
  const [approvals, setApprovals] = useState<unknown[]>(data.approvals ?? []);
  const [threads, setThreads] = useState<ChatThread[]>([]);
  const [threadId, setThreadId] = useState("main");
  const turn = useTurnState();
  const conversationCalls = useMemo(
    () => conversationApi(session.client),
    [session.client],
  );
  const [panels, setPanels] = useState<
    Partial<Record<PanelKind, string | undefined>>
  >({});

  const report = actions.reportFailure;
  const selectedRef = useRef(selectedId);
  selectedRef.current = selectedId;

  // ---- Roster and selection -------------------------------------------------
  // While the sidebar search has a query, the sidebar lists the service's
  // matches; the full list stays the roster of selection and shortcuts.
  const [matches, setMatches] = useState<StaffBot[] | null>(null);
  const queryRef = useRef("");
  const reloadBots = useCallback(async () => {
    const bots = await api.bots();
    actions.update({ bots });
    const q = queryRef.current.trim();
    if (q) setMatches(await api.bots(q));
    return bots;
  }, [api, actions]);

  const select = useCallback(
    async (id: string) => {
      const entry = roster.find((b) => b.id === id);
      setThreadId("main");
      if (entry && entry.unread && !isRoomId(id)) {
        try {
          await api.updateBot(id, { unread: false });
          actions.update((prev) => ({
            bots: prev.bots.map((b) =>
              b.id === id ? { ...b, unread: false } : b,
            ),
          }));
        } catch (e) {
          report(e);
        }
      }
      actions.update({ selectedId: id });
    },
    [roster, api, actions, report],
  );

  const runRowAction = useCallback(
    async (work: () => Promise<unknown>, reload = true) => {
      try {
        await work();
        if (reload) await reloadBots();
      } catch (e) {
        report(e);
      }
    },
    [reloadBots, report],
  );

  const openPanel = useCallback((kind: PanelKind, arg?: string) => {
    setPanels((p) => ({ ...p, [kind]: arg }));
  }, []);
  const closePanel = useCallback((kind: PanelKind) => {
    setPanels((p) => {
      const next = { ...p };
      delete next[kind];
      return next;
    });
  }, []);

  const rowMenu = useCallback(
    (bot: StaffBot): MenuItem[] => {
      const items: MenuItem[] = [
        {
          key: "pin",
          label: bot.pinned ? t.row.unpin : t.row.pin,
          onSelect: () =>
            void runRowAction(() =>
              api.updateBot(bot.id, { pinned: !bot.pinned }),
            ),
        },
        {
          key: "unread",
          label: bot.unread ? t.row.markRead : t.row.markUnread,
          onSelect: () =>
            void runRowAction(() =>
              api.updateBot(bot.id, { unread: !bot.unread }),
            ),
        },
      ];
      if (owner) {
        items.push({
          key: "duplicate",
          label: t.row.duplicate,
          onSelect: () =>
            void runRowAction(async () => {
              const copy = await api.duplicateBot(bot.id);
              await reloadBots();
              if (copy?.id) actions.update({ selectedId: copy.id });
            }, false),
        });
      }
      items.push({
        key: "copy",
        label: t.row.copyId,
        onSelect: () => {
          navigator.clipboard?.writeText(bot.id).catch(report);
        },
      });
      if (owner && hasPanel("EditBotModal")) {
        items.push({
          key: "edit",
          label: t.row.edit,
          onSelect: () => {
            if (bot.id !== selectedId) void select(bot.id);
            openPanel("EditBotModal", bot.id);
          },
        });
      }
      items.push({
        key: "hide",
        label: bot.hidden ? t.labels.show : t.labels.hide,
        onSelect: () =>
          void runRowAction(() =>
            api.updateBot(bot.id, { hidden: !bot.hidden }),
          ),
      });
      if (owner) {
        items.push({
          key: "delete",
          label: t.row.delete,
          danger: true,
          onSelect: () =>
            void runRowAction(async () => {
              await api.deleteBot(bot.id);
              if (bot.id === selectedId) {
                const bots = await reloadBots();
                const next = buildRoster(
                  bots,
                  data.rooms.filter((r) => r.id !== bot.id),
                );
                actions.update({
                  selectedId: next[0]?.id ?? "",
                  rooms: data.rooms.filter((r) => r.id !== bot.id),
                });
              } else {
                await reloadBots();
              }
            }, false),
        });
      }
      return items;
    },
    [
      t,
      owner,
      api,
      runRowAction,
      reloadBots,
      actions,
      report,
      selectedId,
      select,
      openPanel,
      data.rooms,
    ],
  );

  // ---- Sidebar search --------------------------------------------------------
  const searchSeq = useRef(0);
  const onQuery = useCallback(
    (q: string) => {
      setQuery(q);
      queryRef.current = q;
      const seq = ++searchSeq.current;
      if (!q.trim()) {
        setMatches(null);
        setHits([]);
        reloadBots().catch(() => undefined);
        return;
      }
      api.bots(q.trim()).then(
        (found) => seq === searchSeq.current && setMatches(found),
        () => undefined,
      );
      api.search(q.trim()).then(
        (found) => seq === searchSeq.current && setHits(found),
        () => seq === searchSeq.current && setHits([]),
      );
    },
    [api, reloadBots],
  );

  // ---- Side chats, reported by the conversation column ----------------------
  const onThreads = useCallback(
    (botId: string, list: ChatThread[], current: string) => {
      if (botId !== selectedRef.current) return;
      setThreads(
        list.filter((th) => !th.archived && !th.isDefault && th.id !== "main"),
      );
      setThreadId(current);
    },
    [],
  );
  const [threadRequest, setThreadRequest] = useState<{
    threadId: string;
    nonce: number;
  } | null>(null);
  const switchThread = useCallback((id: string) => {
    setThreadId(id);
    setThreadRequest((r) => ({ threadId: id, nonce: (r?.nonce ?? 0) + 1 }));
  }, []);

  // ---- Refresh loops (paused while the page is hidden) ----------------------
  const pollCounts = useCallback(() => {
    api.notificationCounts().then(setCounts, () => undefined);
  }, [api]);
  useEffect(pollCounts, [pollCounts]);
  useVisibleInterval(pollCounts, turn.sending ? 3000 : 8000, [selectedId]);

  // The selected conversation's own loop (4 s, 1.5 s while a reply is sent)
  // reloads the pending approvals and hands them over through onApprovals.

  // "Signed in" in the status menu: the selected bot's cloud browser session.
  const [signedIn, setSignedIn] = useState(false);
  useEffect(() => {
    setSignedIn(false);
    if (!selectedId || isRoomId(selectedId)) return undefined;
    let live = true;
    api.browserSignedIn(selectedId).then(
      (yes) => live && setSignedIn(yes),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [api, selectedId]);

  const [activity, setActivity] = useState<unknown[]>(data.activity ?? []);
  useEffect(() => {
    api.activity().then(setActivity, () => undefined);
  }, [api]);

  const unreadFor = useCallback(
    (id: string) =>
      counts
        ? ((isRoomId(id) ? counts.byRoom[id] : counts.byBot[id]) ??
          counts.byRoom[id] ??
          0)
        : 0,
    [counts],
  );

  // ---- Stop all ---------------------------------------------------------------
  const stopAll = useCallback(async () => {
    abortRunningTurn();
    setStopBusy(true);
    try {
      const stopped = await api.stopAll();
      actions.setNotice(stopSummary(stopped, t));
      window.dispatchEvent(new CustomEvent("morvex-bot:reload-conversation"));
    } catch (e) {
      report(e);
    } finally {
      setStopBusy(false);
    }
  }, [api, actions, t, report]);

  // ---- Computer pane ------------------------------------------------------------
  const openComputer = useCallback(() => {
    setPaneOpen(true);
    if (hasPanel("ComputerFullscreen"))
      openPanel("ComputerFullscreen", selectedId);
  }, [openPanel, selectedId]);

  // ---- Links ----------------------------------------------------------------------
  const openLink = useCallback(
    (url: string) => void openExternal(url, desktop),
    [desktop],
  );

  // ---- Palette ----------------------------------------------------------------------
  const mailAddress = data.user?.email ?? "";
  const themeSubtitle = useMemo(() => {
    const order = ["system", "light", "dark"] as const;
    const cur = session.themePreference;
    const next = order[(order.indexOf(cur) + 1) % order.length];
    return `${t.themeLabels[cur]} → ${t.themeLabels[next]}`;
  }, [session.themePreference, t]);

  const actionRuns = useMemo(() => {
    const account = (tab: string) =>
      hasPanel("AccountPanel")
        ? () => openPanel("AccountPanel", tab)
        : undefined;
    const panel = (kind: PanelKind, needsSelection = false) =>
      hasPanel(kind) && (!needsSelection || selectedId)
        ? () => openPanel(kind, selectedId)
        : undefined;
    const runs: Record<ActionId, (() => void) | undefined> = {
      "act-stop-all": () => void stopAll(),
      "act-account": account("profile"),
      "act-devices": account("devices"),
      "act-usage": account("usage"),
      "act-signout": () => void actions.signOut(),
      "act-plugins": panel("PluginsModal"),
      "act-skills": panel("SkillsModal"),
      "act-theme": () => actions.cycleTheme(),
      "act-team": panel("TeamPanel"),
      "act-playbooks": panel("PlaybookGallery"),
      "act-approvals": panel("ApprovalsPanel"),
      "act-approval-rules": panel("ApprovalRulesPanel"),
      "act-tasks": panel("TasksPanel", true),
      "act-pages": panel("PagesSurface"),
      "act-vault": panel("VaultSurface"),
      "act-meetings": panel("MeetingsSurface", true),
      "act-allow-rules": panel("ProposalsSurface", true),
      "act-audit": panel("AuditPanel"),
      "act-journal": account("journal"),
      "act-mail": panel("MailPanel"),
      "act-templates": panel("TemplateExchangeSurface"),
      "act-runs": panel("RunsPanel"),
      "act-computer": openComputer,
      "act-howto": () => setHowtoOpen(true),
      "act-shortcuts": () => setShortcutsOpen(true),
    };
    return runs;
  }, [stopAll, actions, openPanel, selectedId, openComputer]);

  const paletteItems = useMemo((): PaletteItem[] => {
    const items: PaletteItem[] = [];
    for (const id of ACTION_IDS) {
      const run = actionRuns[id];
      if (!run) continue;
      const { title, sub } = t.actions[id];
      const subtitle =
        id === "act-theme"
          ? themeSubtitle
          : fill(sub, { address: mailAddress });
      items.push({ id, kind: "action", title, subtitle, run });
    }
    for (const b of roster) {
      items.push({
        id: b.id,
        kind: "bot",
        title: displayName(b, lang),
        subtitle: displayRole(b, lang),
        run: () => void select(b.id),
      });
    }
    if (hasPanel("PluginsModal")) {
      for (const p of data.plugins as Record<string, unknown>[]) {
        const id = String(p?.id ?? "");
        if (!id) continue;
        items.push({
          id,
          kind: "plugin",
          title: String(p.name ?? id),
          subtitle: String(p.description ?? ""),
          run: () => openPanel("PluginsModal", id),
        });
      }
    }
    return items;
  }, [
    actionRuns,
    t,
    themeSubtitle,
    mailAddress,
    roster,
    lang,
    select,
    data.plugins,
    openPanel,
  ]);

  const messageItem = useCallback(
    (hit: SearchHit, i: number): PaletteItem => ({
      id: hit.id ?? `hit-${i}`,
      kind: "message",
      title: (hit.text ?? "").slice(0, 80),
      subtitle: hit.botId,
      run: () => void select(hit.botId),
    }),
    [select],
  );

  // ---- Shortcuts -----------------------------------------------------------------
  useGlobalShortcuts({
    togglePalette: () => setPaletteOpen((o) => !o),
    newThread: () => {
      if (selectedId && !isRoomId(selectedId))
        window.dispatchEvent(
          new CustomEvent(SHELL_EVENTS.newThread, {
            detail: { botId: selectedId },
          }),
        );
    },
    focusComposer: () => void focusComposer(),
    // The conversation column stops a running reply on Escape itself.
    escape: () =>
      window.dispatchEvent(new CustomEvent(SHELL_EVENTS.closeFullscreen)),
    stopAll: () => void stopAll(),
    selectNth: (n) => {
      const entry = roster[n - 1];
      if (entry) void select(entry.id);
    },
    openShortcuts: () => setShortcutsOpen(true),
    overlayOpen: () => paletteOpen || shortcutsOpen,
  });

  // ---- Status lines -----------------------------------------------------------------
  const statusLines = useMemo((): StatusLine[] => {
    const s = t.status;
    const lines: StatusLine[] = [];
    const connected = data.modelConnected === true;
    const model =
      (selected?.model as string | undefined) || data.defaultModel || s.modelOn;
    lines.push(
      connected
        ? {
            key: "model",
            label: s.model,
            value: model,
            tone: "success",
            tip: fill(s.connectedTip, {
              model,
              host: apiHost(session.apiBase),
            }),
          }
        : {
            key: "model",
            label: s.model,
            value: s.modelDemo,
            tone: "warn",
            tip: s.demoTip,
          },
    );
    if (
      data.viewerRole === "guest" &&
      connected &&
      data.modelHealth.state === "degraded"
    ) {
      const names = data.modelHealth.unavailable.join(", ");
      lines.push({
        key: "health",
        label: "",
        value: fill(s.degraded, {
          down: data.modelHealth.unavailable.length,
          total: data.modelHealth.total,
          names,
        }),
        tone: "warn",
        tip: fill(
          data.modelHealth.unavailable.length > 1
            ? s.degradedTipMany
            : s.degradedTipOne,
          { names },
        ),
      });
    }
    const coordinator = selected ? isCoordinator(selected) : false;
    if (coordinator) {
      const pending = Number(
        (data.desk as { pendingCount?: number } | null)?.pendingCount ?? 0,
      );
      lines.push({
        key: "outbound",
        label: s.outbound,
        value:
          pending > 0
            ? fill(s.outboundWaiting, { n: pending })
            : s.outboundIdle,
      });
    } else if (selected) {
      const size = data.cloudComputer;
      const value =
        data.cloudAgentOnline === null
          ? s.pcUndecided
          : data.cloudAgentOnline
            ? fill(s.pcOnline, { cpu: size.vCpu, mem: size.memoryGiB })
            : s.pcOffline;
      const blurb = lang === "zh" ? size.blurbZh || size.blurb : size.blurb;
      lines.push({
        key: "pc",
        label: s.accountPc,
        value,
        tip: blurb || s.pcTip,
      });
    }
    const mode = String(
      (data as unknown as { workMode?: string }).workMode ?? "agent",
    );
    if (coordinator) {
      lines.push({
        key: "mode",
        label: s.mode,
        value:
          mode === "agent"
            ? s.modeAgent
            : mode === "plan"
              ? s.modePlan
              : s.modeChat,
      });
    } else if (selected) {
      lines.push({ key: "mode", label: s.mode, value: mode });
    }
    if (data.sharedQuota) {
      lines.push({
        key: "plan",
        label: s.plan,
        value: data.plan || s.planShared,
        href: USAGE_URL,
      });
    }
    if (signedIn)
      lines.push({
        key: "signed-in",
        label: "",
        value: s.signedIn,
        tone: "success",
      });
    return lines;
  }, [t, data, selected, session.apiBase, lang, signedIn]);

  const shownEntries = useMemo(() => {
    if (!matches) return ordered;
    const q = query.trim().toLowerCase();
    const rooms = data.rooms.filter((r) =>
      displayName(r, lang).toLowerCase().includes(q),
    );
    return displayOrder(buildRoster(matches, rooms));
  }, [matches, ordered, query, data.rooms, lang]);

  const userName = data.userName || t.account.fallbackName;
  const planLine = data.sharedQuota
    ? `${t.labels.planLinked} · ${data.plan || t.account.planFallback}`
    : t.labels.planNotLinked;

  const moreItems: MenuItem[] = [];
  if (hasPanel("PlaybookGallery"))
    moreItems.push({
      key: "scenes",
      label: t.labels.scenes,
      onSelect: () => openPanel("PlaybookGallery"),
    });
  if (hasPanel("ApprovalsPanel"))
    moreItems.push({
      key: "confirm",
      label: (
        <>
          {t.labels.confirm}
          {approvals.length > 0 && (
            <span className="cb-count">
              {approvals.length > 99 ? "99+" : approvals.length}
            </span>
          )}
        </>
      ),
      onSelect: () => openPanel("ApprovalsPanel"),
    });
  moreItems.push({
    key: "guide",
    label: t.labels.guide,
    onSelect: () => setHowtoOpen(true),
  });
  moreItems.push({
    key: "feedback",
    label: t.sidebar.feedback,
    onSelect: () => openLink(FEEDBACK_URL),
  });

  const onDeckAction = useCallback(
    (deck: ErrorPresentation) => {
      if (deck.action === "login") {
        const url = deck.loginUrl || data.loginUrl;
        if (desktop) void openExternal(url, true);
        else window.location.assign(url);
      } else if (deck.action === "upgrade") {
        void openExternal(deck.upgradeUrl || PRICING_PAGE, desktop);
      } else if (deck.action === "retry" || deck.action === "switch_model") {
        retryLastTurn(deck.action === "switch_model");
      }
    },
    [data.loginUrl, desktop],
  );

  const accountButton = () => {
    if (hasPanel("AccountPanel")) openPanel("AccountPanel", "profile");
    else openLink(accountPageUrl());
  };

  const initialConversation = useMemo(() => {
    const first = data.firstConversation;
    const messages = (first?.detail as { messages?: ChatMessage[] } | null)
      ?.messages;
    return first && Array.isArray(messages)
      ? { botId: first.botId, messages }
      : null;
  }, [data.firstConversation]);

  const activityLines = latestActivity(activity, lang);
  const paneVisible = paneOpen;

  return (
    <div className="cb-app" data-lang={lang}>
      <UpdateBanner t={t} fetch={api.fetch} />
      <Toast
        t={t}
        errorDeck={session.errorDeck}
        pageError={session.pageError}
        notice={session.notice}
        canResend={turnRunner.hasLastSend && !turn.sending}
        onDismissDeck={actions.dismissErrorDeck}
        onDismissPageError={() => actions.setPageError(null)}
        onDismissNotice={() => actions.setNotice(null)}
        onDeckAction={onDeckAction}
      />
      <StatusBar
        t={t}
        lines={statusLines}
        modelState={
          data.modelConnected === null
            ? "unknown"
            : data.modelConnected
              ? "on"
              : "demo"
        }
        stopBusy={stopBusy}
        onStopAll={() => void stopAll()}
        userName={userName}
        onAccount={accountButton}
        paneOpen={paneOpen}
        onTogglePane={() => setPaneOpen((o) => !o)}
        canOpenComputer={!!selected && !selectedIsRoom}
        computerBusy={false}
        onOpenComputer={openComputer}
        onOpenLink={openLink}
      />
      <div
        className="cb-shell"
        data-pane={paneVisible ? "open" : "closed"}
        data-collapsed={collapsed}
      >
        <Sidebar
          t={t}
          lang={lang}
          desktop={desktop}
          collapsed={collapsed}
          onToggleCollapsed={() =>
            setCollapsed((c) => {
              storeCollapsed(!c);
              return !c;
            })
          }
          modelConnected={data.modelConnected}
          agentOnline={data.cloudAgentOnline}
          owner={owner}
          entries={shownEntries}
          allBots={roster}
          selectedId={selectedId}
          unreadFor={unreadFor}
          onSelect={(id) => void select(id)}
          rowMenu={rowMenu}
          query={query}
          onQuery={onQuery}
          sideChats={threads}
          activeThread={threadId}
          onThread={switchThread}
          onNewRoom={
            hasPanel("CreateGroupModal")
              ? () => openPanel("CreateGroupModal")
              : undefined
          }
          onAdd={
            hasPanel("PlaybookGallery")
              ? () => openPanel("PlaybookGallery")
              : undefined
          }
          onConnectApps={
            hasPanel("PluginsModal")
              ? () => openPanel("PluginsModal")
              : undefined
          }
          moreItems={moreItems}
          pendingApprovals={approvals.length}
          userName={userName}
          planLine={planLine}
          accountUrl={accountPageUrl()}
          onOpenLink={openLink}
        />
        <main
          className="cb-main"
          aria-label={selected ? displayName(selected, lang) : t.roster.empty}
        >
          {hits.length > 0 && (
            <section
              className="cb-search-hits"
              aria-label={fill(t.sidebar.matching, { n: hits.length })}
            >
              <div className="cb-search-hits__title">
                {fill(t.sidebar.matching, { n: hits.length })}
              </div>
              {hits.slice(0, 6).map((hit, i) => (
                <button
                  key={hit.id ?? i}
                  type="button"
                  className="cb-search-hit"
                  onClick={() => void select(hit.botId)}
                >
                  {hit.text}
                </button>
              ))}
            </section>
          )}
          {selected ? (
            <ConversationView
              api={conversationCalls}
              botId={selected.id}
              roster={roster}
              lang={lang}
              locale={session.locale}
              apiBase={session.apiBase}
              userName={data.userName}
              owner={owner}
              desktop={desktop}
              cloudAgentOnline={data.cloudAgentOnline}
              skills={data.skills as never}
              chatModels={data.chatModels}
              plugins={data.plugins as never}
              approvals={approvals as Record<string, unknown>[]}
              desk={data.desk as never}
              goals={data.goals as never}
              initial={initialConversation}
              unreadCounts={counts?.byThread}
              threadRequest={threadRequest}
              reportFailure={report}
              setNotice={actions.setNotice}
              setPageError={actions.setPageError}
              dismissErrorDeck={actions.dismissErrorDeck}
              onRosterPatch={(id, patch) =>
                actions.update((prev) => ({
                  bots: prev.bots.map((b) =>
                    b.id === id ? { ...b, ...patch } : b,
                  ),
                }))
              }
              onApprovals={setApprovals}
              onThreads={onThreads}
              onMarkThreadRead={(botId, thread) => {
                api
                  .markThreadRead(botId, thread)
                  .then(setCounts, () => undefined);
              }}
              onOpenApprovals={
                hasPanel("ApprovalsPanel")
                  ? () => openPanel("ApprovalsPanel")
                  : undefined
              }
              onOpenComputer={openComputer}
            />
          ) : (
            <StatusBlock kind="empty" t={t} title={t.roster.empty} />
          )}
        </main>
        {paneVisible && (
          <ComputerPane t={t} onClose={() => setPaneOpen(false)} />
        )}
      </div>
      <MobileDock
        t={t}
        lang={lang}
        bots={roster}
        selectedId={selectedId}
        onSelect={(id) => void select(id)}
        onSettings={
          hasPanel("AccountPanel")
            ? () => openPanel("AccountPanel", "preferences")
            : undefined
        }
        activityLines={activityLines}
      />
      {paletteOpen && (
        <CommandPalette
          t={t}
          items={paletteItems}
          search={api.search}
          messageItem={messageItem}
          onClose={() => setPaletteOpen(false)}
        />
      )}
      {shortcutsOpen && (
        <ShortcutsSheet t={t} onClose={() => setShortcutsOpen(false)} />
      )}
      {howtoOpen && <HowToSheet t={t} onClose={() => setHowtoOpen(false)} />}
      {(Object.keys(panels) as PanelKind[]).map((kind) => {
        const Panel = panelComponent(kind);
        if (!Panel) return null;
        return (
          <Suspense key={kind} fallback={null}>
            <Panel
              session={session}
              arg={panels[kind]}
              selectedId={selectedId}
              onClose={() => closePanel(kind)}
              onSelect={(id) => void select(id)}
            />
          </Suspense>
        );
      })}
    </div>
  );
}
