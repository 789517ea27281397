// Build-time configuration of the page: where the service lives.
// VITE_MORVEX_WEB_ORIGIN follows the host build's MORVEX_WEB_ORIGIN.

function envText(name: string): string {
  try {
    const env = (import.meta as ImportMeta & { env?: Record<string, unknown> }).env;
    const v = env?.[name];
    return typeof v === "string" ? v.trim() : "";
  } catch {
    return "";
  }
}

const LOOPBACK_HOSTS = new Set(["localhost", "127.0.0.1", "::1", "[::1]", "0.0.0.0"]);

export function isLoopbackHost(host: string): boolean {
  return LOOPBACK_HOSTS.has(host.toLowerCase());
}

/** The service web origin (account, pricing, manifest, sign-in pages). */
export const WEB_ORIGIN = (envText("VITE_MORVEX_WEB_ORIGIN") || "https://localhost:3443").replace(/\/+$/, "");

/** The API path under the web origin. */
export const API_PATH = "/api/morvex-bot";

/** The default API base: the web origin followed by the API path. */
export const DEFAULT_API_BASE = WEB_ORIGIN + API_PATH;

/** An API base configured at build time (none by default). */
export const BUILD_API_BASE = envText("VITE_MORVEX_BOT_API");

/** The local API server of the browser mode. */
export const LOCAL_API_SERVER = "http://127.0.0.1:3040";

/**
 * The service's domain: pages under it talk to their own origin. A loopback
 * origin has no domain of its own (every local page would match it).
 */
export const SERVICE_DOMAIN = (() => {
  const configured = envText("VITE_MORVEX_SERVICE_DOMAIN");
  if (configured) return configured.toLowerCase();
  try {
    const host = new URL(WEB_ORIGIN).hostname.toLowerCase();
    return isLoopbackHost(host) ? "" : host;
  } catch {
    return "";
  }
})();

/** The running version, from package.json at build time. */
export const APP_VERSION: string =
  typeof __MORVEX_VERSION__ === "string" ? __MORVEX_VERSION__ : "0.0.0";

/** The host's own document scheme and host names. */
export const ASSET_SCHEMES = ["morvex-bot-app:"];
export const ASSET_HOSTS = ["app", "morvex-bot-app.localhost"];

export const PRICING_URL = WEB_ORIGIN + "/pricing";
export const ACCOUNT_URL = WEB_ORIGIN + "/account?next=%2Fbot%2F";
export const MANIFEST_PATH = "/bot/desktop/latest-desktop.json";

/**
 * The service web origin as this page meets it. A page the service served over
 * http(s) (browser mode) reaches the service's pages on its own origin; inside the
 * desktop program, or on a page with no web origin, it is the configured one.
 */
export function serviceWebOrigin(
  loc: Pick<Location, "protocol" | "hostname" | "origin"> | null =
    typeof window === "undefined" ? null : window.location,
  desktop = false,
): string {
  if (!loc || desktop) return WEB_ORIGIN;
  const web = loc.protocol === "http:" || loc.protocol === "https:";
  if (!web || ASSET_HOSTS.includes(loc.hostname.toLowerCase())) return WEB_ORIGIN;
  return loc.origin;
}
