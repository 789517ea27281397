// The entry script's start-up steps before the root mounts: window globals,
// the transport, the morvex-bot:// address and the deep-link check.
import { bridgePresent, desktopRuntime } from "./bridge/bridge";
import { chooseTransport } from "./bridge/directTransport";
import { APP_VERSION, DEFAULT_API_BASE } from "./api/config";
import { deepLinkToken, tokenAddress } from "./session/intake";
import { startTheme } from "./session/theme";

export interface StartUp {
  locale: string;
  apiBase: string;
  transport: typeof fetch | undefined;
  bridgePresent: boolean;
  desktopRuntime: boolean;
  /** Settles once the launch deep links are in the page address (or the check gave up). */
  deepLinkReady: Promise<void>;
}

function replaceAddress(token: string): void {
  window.history.replaceState(window.history.state, "", tokenAddress(token));
}

function firstToken(urls: unknown): string | null {
  if (!Array.isArray(urls)) return null;
  for (const u of urls) {
    const t = typeof u === "string" ? deepLinkToken(u) : null;
    if (t) return t;
  }
  return null;
}

/** Launch links first, then links that arrive while the program runs (which reload the page). */
export async function checkDeepLinks(): Promise<void> {
  try {
    const deepLink = window.__MORVEX_HOST__?.deepLink;
    if (!deepLink) return;
    const launched = await deepLink.getCurrent?.();
    const token = firstToken(launched);
    if (token) replaceAddress(token);
    await deepLink.onOpenUrl?.((urls) => {
      const next = firstToken(urls);
      if (!next) return;
      replaceAddress(next);
      window.location.reload();
    });
  } catch (e) {
    if (window.__MORVEX_CLIENT__ === "desktop") console.error("deep-link:", e);
  }
}

export function startUp(): StartUp {
  const bridge = bridgePresent();
  if (bridge) window.__MORVEX_DESKTOP__ = true;
  window.__MORVEX_CLIENT__ = "desktop";
  if (typeof window.__MORVEX_BOT_API__ !== "string" || window.__MORVEX_BOT_API__.trim() === "") {
    window.__MORVEX_BOT_API__ = DEFAULT_API_BASE;
  }
  window.__MORVEX_APP_VERSION__ = APP_VERSION;

  const locale = (typeof navigator !== "undefined" && navigator.language) || "en";
  const transport = chooseTransport(bridge);

  if (window.location.href.startsWith("morvex-bot://")) {
    const token = deepLinkToken(window.location.href);
    if (token) replaceAddress(token);
  }

  const deepLinkReady = window.__MORVEX_DESKTOP__ ? checkDeepLinks() : Promise.resolve();
  startTheme();

  return {
    locale,
    apiBase: window.__MORVEX_BOT_API__,
    transport,
    bridgePresent: bridge,
    desktopRuntime: desktopRuntime(),
    deepLinkReady,
  };
}
