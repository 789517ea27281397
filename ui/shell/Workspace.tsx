// The workspace: status bar, sidebar, conversation column and computer pane.
// State lives in the hooks beside it; this file puts the regions together.
import "../theme/index.css";
// The full operation table loads with the workspace; the entry script has only the session rows.
import "../core/api/operations";
import { Suspense, lazy, useCallback, useMemo, useState } from "react";
import type { ErrorPresentation } from "../core/api/errors";
import { EventBus, EventBusContext, useAppEvent, useEventBus, type WorkModeName } from "../core/events";
import { useQuery } from "@tanstack/react-query";
import { createQueryClient, opKey, QueryClientProvider } from "../core/query";
import { SessionContext } from "../core/session/context";
import type { WorkspaceSession } from "../core/session/types";
import { approvalsOf, WorkspaceContext, type WorkspaceState } from "../core/workspace/context";
import { CardSlotsContext, type CardSlots } from "../core/workspace/slots";
import { turnRunner, useTurnState } from "../conversations/turnRunner";
import { latestActivity } from "./activity";
import { shellApi, type SearchHit } from "./api";
import { CommandPalette } from "./CommandPalette";
import { ComputerPane } from "./ComputerPane";
import { Avatar } from "../kit/Avatar";
import { readStored, StorageKeys } from "../core/storage";
import { ConversationColumn } from "./ConversationColumn";
import { openExternal, pageLinks } from "./links";
import { MobileDock } from "./MobileDock";
import { PanelHost } from "./PanelHost";
import { hasPanel, type PanelKind } from "./panels";
import { buildRoster, displayName, displayOrder, effectiveSelection, isRoomId } from "./roster";
import { HowToSheet, ShortcutsSheet } from "./Sheets";
import { focusComposer, useGlobalShortcuts } from "./shortcuts";
import { matchSideChats } from "./sideChats";
import { Sidebar } from "./Sidebar";
import { moreMenuItems } from "./moreMenu";
import { NotificationBell } from "../notifications/NotificationBell";
import { NotificationSettingsTab } from "../notifications/NotificationSettingsTab";
import { notificationTexts } from "../i18n/notifications";
import { StatusBar } from "./StatusBar";
import { statusLines } from "./statusLines";
import { shellTexts } from "./text";
import { Toast } from "./Toast";
import { UpdateBanner } from "./UpdateBanner";
import { usePaletteItems } from "./usePaletteItems";
import { usePaletteRoutines } from "../oversight/routines/usePaletteRoutines";
import { useRowMenu } from "./useRowMenu";
import { useSelection } from "./useSelection";
import { useShellFlags } from "./useShellFlags";
import { useSidebarSearch } from "./useSidebarSearch";
import { useSessionUpkeep } from "./useSessionUpkeep";
import { useStopAll } from "./useStopAll";
import { useWorkspaceData } from "./useWorkspaceData";

/** The bot's routines in the details pane, loaded with the pane. */
const RoutinesBlock = lazy(() => import("../oversight/routines/RoutinesBlock"));
const LibraryShelf = lazy(() => import("../library/LibraryShelf"));
const ComputerTab = lazy(() => import("../computer/ComputerTab"));
const PermissionNotice = lazy(() => import("../permissions/PermissionNotice"));
const PermissionGuide = lazy(() => import("../permissions/PermissionGuide"));
const LocalRelay = lazy(() => import("../computer/LocalRelay"));
const OrgChart = lazy(() => import("../rooms/OrgChart"));
/** The first-run welcome (and a scenario the page address asked for). */
const Welcome = lazy(() => import("../welcome/Welcome"));

/** Card renderers by card kind; features that draw cards add theirs here. */
const CARD_SLOTS: CardSlots = {};

/**
 * The signed-in page: one query cache and one event bus for its lifetime (both go
 * with the session), then the frame. They live in this chunk, not the entry
 * script, so the sign-in gates load without them.
 */
export function Workspace({ session }: { session: WorkspaceSession }) {
  const [queryClient] = useState(createQueryClient);
  const [bus] = useState(() => new EventBus());
  return (
    <QueryClientProvider client={queryClient}>
      <EventBusContext.Provider value={bus}>
        <SessionContext.Provider value={session}>
          <Frame session={session} />
        </SessionContext.Provider>
      </EventBusContext.Provider>
    </QueryClientProvider>
  );
}

function Frame({ session }: { session: WorkspaceSession }) {
  const { data, actions, lang } = session;
  const t = shellTexts(lang);
  const api = useMemo(() => shellApi(session.client), [session.client]);
  const bus = useEventBus();
  const desktop = session.desktopRuntime;
  const links = useMemo(() => pageLinks(desktop), [desktop]);
  const flags = useShellFlags();
  const turn = useTurnState();

  const roster = useMemo(() => buildRoster(data.bots, data.rooms), [data.bots, data.rooms]);
  const selectedId = effectiveSelection(roster, data.selectedId);
  const selected = roster.find((b) => b.id === selectedId) ?? null;

  const server = useWorkspaceData(session, api, selectedId, turn.sending);
  // Skills, model health and the local-computer request as other views report them.
  useSessionUpkeep(session);
  const selection = useSelection(session, api, roster);
  const select = useCallback((id: string) => void selection.select(id), [selection]);
  const search = useSidebarSearch(api, server.refreshRoster);
  const refreshRoster = useCallback(async () => {
    await server.refreshRoster();
    if (search.query.trim()) search.onQuery(search.query);
  }, [server, search]);

  // The composer's work mode per bot, as the conversation reports it.
  const [modes, setModes] = useState<Record<string, WorkModeName>>({});
  useAppEvent("workModeChanged", ({ botId, mode }) =>
    setModes((m) => (m[botId] === mode ? m : { ...m, [botId]: mode })),
  );
  useAppEvent("openPanel", ({ name, args }) => {
    if (hasPanel(name as PanelKind))
      flags.openPanel(name as PanelKind, typeof args?.arg === "string" ? args.arg : undefined);
  });

  // Whether the selected bot's computer is being opened (the computer views keep this in the cache).
  const computerOpening = !!useQuery<{ entering?: boolean }>({
    queryKey: opKey("computerView", [selectedId]),
    enabled: false,
  }).data?.entering;
  const openComputerFor = useCallback(
    (botId: string) => {
      flags.setPaneOpen(true);
      if (hasPanel("ComputerFullscreen") && botId && !isRoomId(botId)) flags.openPanel("ComputerFullscreen", botId);
    },
    [flags],
  );
  const openComputer = useCallback(() => openComputerFor(selectedId), [openComputerFor, selectedId]);

  const { stopAll, busy: stopBusy } = useStopAll(session, api, t, selectedId, server.refreshWorkers);
  // A message hit opens its bot and brings the message into view.
  const showHit = useCallback(
    (hit: SearchHit) => {
      select(hit.botId);
      // A side chat found by title has no message id: it only opens that thread.
      bus.emit("showMessage", { botId: hit.botId, threadId: hit.threadId, messageId: hit.id ?? "" });
    },
    [select, bus],
  );
  const openLink = useCallback((url: string) => void openExternal(url, desktop), [desktop]);
  const rowMenu = useRowMenu({
    session,
    api,
    t,
    roster,
    selectedId,
    select,
    openPanel: flags.openPanel,
    openComputer: openComputerFor,
    refreshRoster,
  });
  const paletteRoutines = usePaletteRoutines(session, selected && !isRoomId(selected.id) ? selected.id : "", select);
  const palette = usePaletteItems({
    session,
    t,
    roster,
    selectedId,
    select,
    showHit,
    openPanel: flags.openPanel,
    stopAll: () => void stopAll(),
    openComputer,
    openHowto: () => flags.setHowtoOpen(true),
    openShortcuts: () => flags.setShortcutsOpen(true),
    routines: paletteRoutines,
  });

  useGlobalShortcuts({
    togglePalette: () => flags.setPaletteOpen((o) => !o),
    newThread: () => {
      if (selectedId && !isRoomId(selectedId)) bus.emit("newThread", { botId: selectedId });
    },
    focusComposer: () => void focusComposer(),
    // The conversation column stops a running reply on Escape itself.
    escape: () => bus.emit("closeFullscreen", {}),
    stopAll: () => void stopAll(),
    selectNth: (n) => {
      const entry = roster[n - 1];
      if (entry) select(entry.id);
    },
    openShortcuts: () => flags.setShortcutsOpen(true),
    overlayOpen: () => flags.paletteOpen || flags.shortcutsOpen,
  });

  const workspace = useMemo<WorkspaceState>(
    () => ({
      roster,
      selectedId,
      threadId: selection.threadId,
      select,
      switchThread: selection.switchThread,
      approvals: server.approvals,
      approvalsFor: (id) => approvalsOf(server.approvals, id),
      counts: server.counts,
      markThreadRead: (botId, threadId) =>
        void api.markThreadRead(botId, threadId).then(server.setCounts, () => undefined),
      refreshApprovals: server.refreshApprovals,
      refreshRoster: () => void refreshRoster(),
      openPanel: (name, arg) => {
        if (!hasPanel(name as PanelKind)) return false;
        flags.openPanel(name as PanelKind, arg);
        return true;
      },
      hasPanel: (name) => hasPanel(name as PanelKind),
      openComputer,
      openPane: () => flags.setPaneOpen(true),
      paneOpen: flags.paneOpen,
      togglePane: () => flags.setPaneOpen((o) => !o),
      workModeOf: (botId) => modes[botId] ?? "agent",
      notificationSettings: <NotificationSettingsTab t={notificationTexts(lang)} />,
    }),
    [roster, selectedId, selection, select, server, api, refreshRoster, flags, openComputer, modes, lang],
  );

  const lines = statusLines(t, {
    data,
    selected,
    workMode: modes[selectedId] ?? "agent",
    signedIn: server.signedIn,
    apiBase: session.apiBase,
    usageUrl: links.usage,
    lang,
  });

  const shownEntries = useMemo(() => {
    if (!search.matches) return displayOrder(roster);
    const q = search.query.trim().toLowerCase();
    const rooms = data.rooms.filter((r) => displayName(r, lang).toLowerCase().includes(q));
    return displayOrder(buildRoster(search.matches, rooms));
  }, [search.matches, search.query, roster, data.rooms, lang]);

  const userName = data.userName || t.account.fallbackName;
  const planLine = data.sharedQuota
    ? `${t.labels.planLinked} · ${data.plan || t.account.planFallback}`
    : t.labels.planNotLinked;
  const approvalCount = server.approvals.length;
  const moreItems = moreMenuItems(t, {
    approvals: approvalCount,
    openPanel: flags.openPanel,
    openHowto: () => flags.setHowtoOpen(true),
    openFeedback: () => openLink(links.feedback),
  });

  const onDeckAction = useCallback(
    (deck: ErrorPresentation) => {
      if (deck.action === "login") {
        const url = deck.loginUrl || data.loginUrl;
        if (desktop) void openExternal(url, true);
        else window.location.assign(url);
      } else if (deck.action === "upgrade") {
        void openExternal(deck.upgradeUrl || links.pricing, desktop);
      } else if (deck.action === "retry" || deck.action === "switch_model") {
        bus.emit("retryTurn", { switchModel: deck.action === "switch_model" });
      }
    },
    [data.loginUrl, desktop, links.pricing, bus],
  );

  const accountButton = () => {
    if (hasPanel("AccountPanel")) flags.openPanel("AccountPanel", "profile");
    else openLink(links.account);
  };

  return (
    <WorkspaceContext.Provider value={workspace}>
        <CardSlotsContext.Provider value={CARD_SLOTS}>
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
            lines={lines}
            modelState={data.modelConnected === null ? "unknown" : data.modelConnected ? "on" : "demo"}
            stopBusy={stopBusy}
            onStopAll={() => void stopAll()}
            userName={userName}
            onAccount={accountButton}
            paneOpen={flags.paneOpen}
            onTogglePane={() => flags.setPaneOpen((o) => !o)}
            canOpenComputer={!!selected && !isRoomId(selected.id)}
            computerBusy={computerOpening}
            onOpenComputer={openComputer}
            onOpenLink={openLink}
            bell={<NotificationBell />}
          />
          <div className="cb-shell" data-pane={flags.paneOpen ? "open" : "closed"} data-collapsed={flags.collapsed}>
            <Sidebar
              t={t}
              lang={lang}
              desktop={desktop}
              collapsed={flags.collapsed}
              onToggleCollapsed={flags.toggleCollapsed}
              modelConnected={data.modelConnected}
              agentOnline={data.cloudAgentOnline}
              owner={data.viewerRole === "owner"}
              entries={shownEntries}
              allBots={roster}
              selectedId={selectedId}
              unreadFor={(id) => unreadOf(server.counts, id)}
              onSelect={select}
              rowMenu={rowMenu}
              query={search.query}
              onQuery={search.onQuery}
              sideChats={matchSideChats(server.sideChats, search.query)}
              activeThread={selection.threadId}
              onThread={selection.switchThread}
              onNewRoom={hasPanel("CreateGroupModal") ? () => flags.openPanel("CreateGroupModal") : undefined}
              onAdd={
                hasPanel("PlaybookGallery")
                  ? () => flags.openPanel("PlaybookGallery")
                  : hasPanel("CreateBotModal")
                    ? () => flags.openPanel("CreateBotModal")
                    : undefined
              }
              onConnectApps={hasPanel("PluginsModal") ? () => flags.openPanel("PluginsModal") : undefined}
              moreItems={moreItems}
              pendingApprovals={hasPanel("ApprovalsPanel") ? approvalCount : 0}
              userName={userName}
              planLine={planLine}
              accountUrl={links.account}
              onOpenLink={openLink}
            />
            <ConversationColumn
              session={session}
              t={t}
              selected={selected}
              hits={search.hits}
              select={showHit}
            />
            {flags.paneOpen && (
              <ComputerPane
                t={t}
                lang={lang}
                onClose={() => flags.setPaneOpen(false)}
                details={
                  selected && !isRoomId(selected.id) ? (
                    <Suspense fallback={null}>
                      <button
                        type="button"
                        className="cb-pane__who"
                        disabled={data.viewerRole !== "owner" || !hasPanel("EditBotModal")}
                        onClick={() => flags.openPanel("EditBotModal", selected.id)}
                      >
                        <Avatar bot={selected} px={64} />
                        <strong>{displayName(selected, lang)}</strong>
                      </button>
                      <RoutinesBlock session={session} botId={selected.id} />
                    </Suspense>
                  ) : null
                }
                library={
                  selected && !isRoomId(selected.id) ? (
                    <Suspense fallback={null}>
                      <LibraryShelf
                        session={session}
                        botId={selected.id}
                        onOpen={(id) => flags.openPanel("PagesSurface", id)}
                      />
                    </Suspense>
                  ) : undefined
                }
                computer={
                  selected && !isRoomId(selected.id) ? (
                    <Suspense fallback={null}>
                      <ComputerTab
                        session={session}
                        botId={selected.id}
                        notice={
                          <Suspense fallback={null}>
                            <PermissionNotice lang={lang} />
                          </Suspense>
                        }
                      />
                    </Suspense>
                  ) : undefined
                }
                instead={
                  selected && isRoomId(selected.id) ? (
                    <Suspense fallback={null}>
                      <OrgChart session={session} selectedId={selected.id} onSelect={select} />
                    </Suspense>
                  ) : undefined
                }
              />
            )}
          </div>
          <MobileDock
            t={t}
            lang={lang}
            bots={roster.filter((b) => !isRoomId(b.id))}
            selectedId={selectedId}
            onSelect={select}
            onSettings={hasPanel("AccountPanel") ? () => flags.openPanel("AccountPanel", "preferences") : undefined}
            activityLines={latestActivity(server.activity, lang)}
          />
          {flags.paletteOpen && (
            <CommandPalette
              t={t}
              items={palette.items}
              search={api.search}
              messageItem={palette.messageItem}
              onClose={() => flags.setPaletteOpen(false)}
            />
          )}
          {flags.shortcutsOpen && <ShortcutsSheet t={t} onClose={() => flags.setShortcutsOpen(false)} />}
          {flags.howtoOpen && <HowToSheet t={t} onClose={() => flags.setHowtoOpen(false)} />}
          {desktop && selected && !isRoomId(selected.id) && (
            <Suspense fallback={null}>
              <LocalRelay session={session} botId={selected.id} />
            </Suspense>
          )}
          {readStored(StorageKeys.onboarded) === "1" && (
            <Suspense fallback={null}>
              <PermissionGuide lang={lang} />
            </Suspense>
          )}
          <PanelHost
            session={session}
            panels={flags.panels}
            selectedId={selectedId}
            onClose={flags.closePanel}
            onSelect={select}
          />
          <Suspense fallback={null}>
            <Welcome session={session} />
          </Suspense>
        </div>
        </CardSlotsContext.Provider>
      </WorkspaceContext.Provider>
  );
}

function unreadOf(counts: WorkspaceState["counts"], id: string): number {
  if (!counts) return 0;
  return (isRoomId(id) ? counts.byRoom[id] : counts.byBot[id]) ?? counts.byRoom[id] ?? 0;
}
