// One copy of the permission state: the host's answer, read at once and every 3 s,
// on window focus, when the page becomes visible and when the host says the
// window was activated; asking for a permission opens the system settings.
import { useCallback, useEffect, useRef, useState } from "react";
import { desktopRuntime, findInvoke } from "../core/bridge/bridge";
import { win } from "../core/bridge/globals";
import { ACTIVATED_EVENT, micAfterFailure, micFromQuery, POLL_MS, type MicState, type PermissionKey, type PermissionStatus } from "./rules";

export function usePermissionState() {
  const [status, setStatus] = useState<PermissionStatus | null>(null);
  const [busy, setBusy] = useState<PermissionKey | null>(null);
  const [error, setError] = useState(false);
  const alive = useRef(true);

  const refresh = useCallback(async () => {
    const invoke = findInvoke();
    if (!invoke || !desktopRuntime()) return;
    try {
      const s = (await invoke("os_permission_status")) as PermissionStatus;
      if (alive.current) setStatus(s && typeof s === "object" ? s : null);
    } catch {
      if (alive.current) setStatus(null);
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void refresh();
    const timer = window.setInterval(() => void refresh(), POLL_MS);
    const onFocus = () => void refresh();
    const onVisible = () => {
      if (document.visibilityState === "visible") void refresh();
    };
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onVisible);
    // The subscription may complete after unmount: drop it then.
    let unlisten: (() => void) | null = null;
    let gone = false;
    const listen = win()?.__MORVEX_HOST__?.event?.listen;
    if (typeof listen === "function") {
      listen(ACTIVATED_EVENT, () => void refresh())
        .then((off) => {
          if (gone) off();
          else unlisten = off;
        })
        .catch(() => undefined);
    }
    return () => {
      gone = true;
      alive.current = false;
      window.clearInterval(timer);
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onVisible);
      unlisten?.();
    };
  }, [refresh]);

  const ask = useCallback(
    async (key: PermissionKey) => {
      const invoke = findInvoke();
      if (!invoke) return;
      setBusy(key);
      setError(false);
      try {
        if (key === "screen") await invoke("os_request_screen_recording");
        if (key === "accessibility") await invoke("os_request_accessibility");
        await invoke("os_open_permission_settings", { pane: key });
        await refresh();
      } catch {
        if (alive.current) setError(true);
      } finally {
        if (alive.current) setBusy(null);
      }
    },
    [refresh],
  );

  return { status, busy, error, refresh, ask };
}

/** The microphone's state from the browser, following its changes; and the ask. */
export function useMicrophone() {
  const [mic, setMic] = useState<MicState>("unknown");
  useEffect(() => {
    let live = true;
    let perm: PermissionStatus_ | null = null;
    const onChange = () => perm && live && setMic(micFromQuery(perm.state));
    navigator.permissions
      ?.query({ name: "microphone" as PermissionName })
      .then((p) => {
        if (!live) return;
        perm = p;
        setMic(micFromQuery(p.state));
        p.addEventListener("change", onChange);
      })
      .catch(() => undefined);
    return () => {
      live = false;
      perm?.removeEventListener("change", onChange);
    };
  }, []);
  const askMic = useCallback(async () => {
    setMic("pending");
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      stream.getTracks().forEach((tr) => tr.stop());
      setMic("granted");
    } catch (e) {
      setMic(micAfterFailure(e));
    }
  }, []);
  return { mic, askMic };
}

type PermissionStatus_ = globalThis.PermissionStatus;
