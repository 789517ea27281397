// The control lease of one bot's computer as this device sees it: read on show,
// renewed every 20 s while this device holds it, read again every 15 s while it
// does not. A late answer for a bot the view has left is dropped.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../core/api/errors";
import type { ComputerControl } from "../core/api/generated/contract";
import type { WorkspaceSession } from "../core/session/types";
import { useVisibleInterval } from "../kit/useVisibleInterval";
import { leaseTimer } from "./rules";

export function useLease(session: WorkspaceSession, botId: string) {
  const { client } = session;
  const [control, setControl] = useState<ComputerControl | null>(null);
  const [holder, setHolder] = useState<ComputerControl | null>(null);
  const [lost, setLost] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const bot = useRef(botId);
  bot.current = botId;

  /** Runs a call for this bot; its answer is applied only while the bot is still shown. */
  const call = useCallback(async <T,>(fn: () => Promise<T>, apply: (r: T) => void, showError = true) => {
    const forBot = bot.current;
    try {
      const r = await fn();
      if (bot.current === forBot) apply(r);
    } catch (e) {
      if (bot.current === forBot && showError) setError(errorText(e));
    }
  }, []);

  const read = useCallback(
    (showError = true) => call(() => client.getControl(botId), (r) => setControl(r.control ?? null), showError),
    [call, client, botId],
  );

  useEffect(() => {
    setControl(null);
    setHolder(null);
    setLost(false);
    setError(null);
    void read();
  }, [read]);

  const timer = leaseTimer(control);
  useVisibleInterval(
    () => {
      if (timer.kind === "refresh") return void read(false);
      void call(
        () => client.heartbeatControl(botId),
        (r) => {
          if (r.ok) return;
          setControl(r.control);
          setLost(true);
        },
      );
    },
    timer.ms,
    [timer.kind, botId],
  );

  const busyRun = useCallback(async (fn: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await fn();
    } finally {
      setBusy(false);
    }
  }, []);

  const claim = useCallback(
    (takeover: boolean) =>
      busyRun(() =>
        call(
          () => client.claimControl(botId, takeover),
          (r) => {
            if (r.error === "control_held") {
              setHolder(r.holder ?? {});
              return;
            }
            setHolder(null);
            setLost(false);
            setControl(r.control ?? null);
          },
        ),
      ),
    [busyRun, call, client, botId],
  );

  const release = useCallback(
    () => busyRun(() => call(() => client.releaseControl(botId), () => setControl(null))),
    [busyRun, call, client, botId],
  );

  return {
    control,
    /** Set when a claim met another device: the confirmation names it. */
    holder,
    askTakeover: (h: ComputerControl) => setHolder(h),
    cancelTakeover: () => setHolder(null),
    lost,
    error,
    busy,
    claim,
    release,
  };
}
