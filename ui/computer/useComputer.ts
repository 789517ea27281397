// One bot's computer as the pane and the full-window viewer share it: the screen
// record (in the query cache, beside the conversation's own reads of it), the view
// state of opening it (also in the cache, so both views see one "entering"), and
// the actions that change it.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback, useMemo } from "react";
import { errorText } from "../core/api/errors";
import type { Computer, Screen } from "../core/api/generated/contract";
import { useEventBus } from "../core/events";
import { opKey, useOp } from "../core/query";
import type { WorkspaceSession } from "../core/session/types";
import { readStored, StorageKeys, writeStored } from "../core/storage";
import { computerTexts } from "../i18n/computer";
import { LOCAL_BOX, mergeComputer, readRuntime, type Runtime } from "./rules";

/** The screen record's read beat while no turn runs. */
const SCREEN_POLL_MS = 4_000;

interface ViewState {
  entering: boolean;
  error: string | null;
  runtime: Runtime;
}

type ActionName = "ensure" | "sleep" | "screenshot" | "reset" | "handoff";
type ActionBody = { preserveData?: boolean; instruction?: string; action?: "back" | "dismiss" };

/** Whether the local box answers its health check in time. */
export async function localBoxHealthy(fetchImpl: typeof fetch = fetch): Promise<boolean> {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), LOCAL_BOX.healthTimeoutMs);
  try {
    const res = await fetchImpl(LOCAL_BOX.health, { signal: ctl.signal });
    if (!res.ok) return false;
    const body = (await res.json()) as { ok?: unknown };
    return body?.ok === true;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}

export function useComputer(session: WorkspaceSession, botId: string) {
  const { client } = session;
  const t = computerTexts(session.lang);
  const qc = useQueryClient();
  const bus = useEventBus();
  const screenKey = useMemo(() => opKey("screen", [botId]), [botId]);
  const viewKey = useMemo(() => opKey("computerView", [botId]), [botId]);

  const screen = useOp<Screen | null>(
    "screen",
    async (signal) => (await client.screen(botId, {}, { signal })).screen ?? null,
    [botId],
    { enabled: !!botId, pollMs: SCREEN_POLL_MS },
  );
  const view = useComputerView(botId);

  const setView = useCallback(
    (patch: Partial<ViewState>) =>
      qc.setQueryData<ViewState>(viewKey, (v) => ({ ...(v ?? initialView()), ...patch })),
    [qc, viewKey],
  );
  const setScreen = useCallback(
    (change: (s: Screen) => Screen) => qc.setQueryData<Screen | null>(screenKey, (s) => change(s ?? {})),
    [qc, screenKey],
  );
  const merge = useCallback((c: Computer | undefined) => c && setScreen((s) => mergeComputer(s, c)), [setScreen]);
  const reload = useCallback(() => void qc.invalidateQueries({ queryKey: screenKey }), [qc, screenKey]);

  const act = useCallback(
    async (action: ActionName, body: ActionBody = {}) => {
      const r = await client.computerAction(botId, action, body);
      merge(r.computer);
      return r.computer;
    },
    [client, botId, merge],
  );

  const setRuntime = useCallback(
    (runtime: Runtime) => {
      writeStored(StorageKeys.boxRuntime, runtime);
      setView({ runtime });
    },
    [setView],
  );

  /** Wake the computer (or find the local box) and show its viewer address. */
  const open = useCallback(async () => {
    setView({ entering: true, error: null });
    let runtime = qc.getQueryData<ViewState>(viewKey)?.runtime ?? initialView().runtime;
    let record: Computer | undefined;
    try {
      record = (await client.computer(botId)).computer;
      runtime = readRuntime(record?.runtime);
      setRuntime(runtime);
    } catch {
      // keep the runtime we had
    }
    try {
      // A guest may watch but not wake or change the computer: show what runs.
      if (session.data.viewerRole === "guest") {
        merge(record);
        return;
      }
      if (runtime === "local-docker") {
        if (!(await localBoxHealthy())) {
          setView({ error: t.localDown });
          return;
        }
        setScreen((s) => ({ ...s, vncUrl: LOCAL_BOX.viewer, computerPhase: "local", caption: t.localCaption }));
        window.open(LOCAL_BOX.viewer, "morvex-os-local");
        return;
      }
      const c = await act("ensure");
      if (c?.error && !c.vncUrl) setView({ error: c.error });
    } catch (e) {
      const text = errorText(e);
      setView({ error: text });
      session.actions.setPageError(text);
    } finally {
      setView({ entering: false });
    }
  }, [setView, qc, viewKey, client, botId, setRuntime, session.data.viewerRole, merge, t, setScreen, act, session.actions]);

  /** Ask the conversation to carry on after the user handed the computer back. */
  const sendContinue = useCallback(async () => {
    try {
      await client.chat(botId, t.continueMessage, { locale: session.locale });
    } catch {
      // the hand-back stands; the message is best effort
    }
    bus.emit("reloadConversation", { botId });
  }, [client, botId, t, session.locale, bus]);

  const handBack = useCallback(async () => {
    await act("handoff", { action: "back" }).catch(() => undefined);
    await sendContinue();
  }, [act, sendContinue]);

  return {
    t,
    screen: screen.data ?? null,
    screenRead: screen,
    entering: view.entering,
    error: view.error,
    runtime: view.runtime,
    setView,
    setScreen,
    setRuntime,
    reload,
    merge,
    act,
    open,
    handBack,
  };
}

/** The opening state of a bot's computer, shared by every view of it. */
export function useComputerView(botId: string): ViewState {
  const qc = useQueryClient();
  const key = opKey("computerView", [botId]);
  return useQuery<ViewState>({
    queryKey: key,
    queryFn: () => qc.getQueryData<ViewState>(key) ?? initialView(),
    initialData: initialView,
    staleTime: Infinity,
  }).data;
}

function initialView(): ViewState {
  return { entering: false, error: null, runtime: readRuntime(readStored(StorageKeys.boxRuntime)) };
}

export type ComputerModel = ReturnType<typeof useComputer>;
