// The page's bridge to the desktop host: presence tests, invoke and
// opening URLs in the system browser.
import { win, type InvokeFn } from "./globals";

/** The host's internal bridge object exists and has an invoke function. */
export function bridgePresent(): boolean {
  const w = win();
  return typeof w?.__MORVEX_HOST_INTERNALS__?.invoke === "function";
}

/** Bridge present, or the host's public global exists, or the desktop flag is set. */
export function desktopRuntime(): boolean {
  const w = win();
  if (!w) return false;
  return bridgePresent() || w.__MORVEX_HOST__ != null || w.__MORVEX_DESKTOP__ === true;
}

/** The internal invoke, else the public core invoke, else the public invoke. */
export function findInvoke(): InvokeFn | null {
  const w = win();
  if (!w) return null;
  const internal = w.__MORVEX_HOST_INTERNALS__?.invoke;
  if (typeof internal === "function") return internal.bind(w.__MORVEX_HOST_INTERNALS__);
  const host = w.__MORVEX_HOST__;
  const core = host?.core?.invoke;
  if (typeof core === "function") return core.bind(host?.core);
  const own = host?.invoke;
  if (typeof own === "function") return own.bind(host);
  return null;
}

/** Calls a native command; rejects with the host's error (as a rule a string). */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const fn = findInvoke();
  if (!fn) return Promise.reject(new Error(`no native bridge for ${cmd}`));
  return fn(cmd, args) as Promise<T>;
}

/**
 * Opens a URL in the system browser. True when the host took it; false when
 * there is no bridge or the host refused, so the caller can fall back.
 */
export async function openExternally(url: string): Promise<boolean> {
  if (!bridgePresent()) return false;
  const w = win();
  try {
    const open = w?.__MORVEX_HOST__?.shell?.open;
    if (typeof open !== "function") return false;
    await open.call(w?.__MORVEX_HOST__?.shell, url);
    return true;
  } catch {
    return false;
  }
}

/** Open externally, else a new browser window. */
export async function openInBrowser(url: string): Promise<void> {
  if (await openExternally(url)) return;
  win()?.open(url, "_blank", "noopener");
}
