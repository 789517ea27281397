// API base and media URL resolution.
import {
  API_PATH,
  ASSET_HOSTS,
  ASSET_SCHEMES,
  BUILD_API_BASE,
  DEFAULT_API_BASE,
  LOCAL_API_SERVER,
  SERVICE_DOMAIN,
  isLoopbackHost,
} from "./config";

export interface PageEnv {
  /** `__MORVEX_BOT_API__` as the page holds it. */
  apiGlobal?: unknown;
  buildApiBase?: string;
  /** null when there is no window or location. */
  location: { protocol: string; hostname: string; port: string; origin: string } | null;
  bridgePresent: boolean;
  hostGlobalPresent: boolean;
  serviceDomain?: string;
  defaultApiBase?: string;
}

export function onServiceDomain(hostname: string, domain = SERVICE_DOMAIN): boolean {
  if (!domain) return false;
  const h = hostname.toLowerCase();
  return h === domain || h.endsWith("." + domain);
}

/** The seven-step resolution used when the root is given no API base. */
export function resolveApiBase(env: PageEnv): string {
  const fallback = env.defaultApiBase ?? DEFAULT_API_BASE;
  if (typeof env.apiGlobal === "string" && env.apiGlobal.trim() !== "") return env.apiGlobal;
  const built = env.buildApiBase ?? BUILD_API_BASE;
  if (built) return built;
  const loc = env.location;
  if (!loc) return fallback;
  if (onServiceDomain(loc.hostname, env.serviceDomain ?? SERVICE_DOMAIN)) return loc.origin + API_PATH;
  const inShell =
    env.bridgePresent ||
    env.hostGlobalPresent ||
    ASSET_SCHEMES.includes(loc.protocol) ||
    ASSET_HOSTS.includes(loc.hostname.toLowerCase());
  if (inShell) return fallback;
  if (isLoopbackHost(loc.hostname) || loc.port === "5177") return LOCAL_API_SERVER;
  return fallback;
}

/** The environment of this page, for resolveApiBase. */
export function currentPageEnv(): PageEnv {
  if (typeof window === "undefined" || !window.location) {
    return { location: null, bridgePresent: false, hostGlobalPresent: false };
  }
  const { protocol, hostname, port, origin } = window.location;
  return {
    apiGlobal: window.__MORVEX_BOT_API__,
    location: { protocol, hostname, port, origin },
    bridgePresent: typeof window.__MORVEX_HOST_INTERNALS__?.invoke === "function",
    hostGlobalPresent: window.__MORVEX_HOST__ != null,
  };
}

export function stripTrailingSlashes(url: string): string {
  return url.replace(/\/+$/, "");
}

function isAbsoluteMedia(path: string): boolean {
  return path.startsWith("http") || path.startsWith("data:");
}

/** Media inside messages. */
export function resolveMessageMedia(
  path: string,
  env: { hostname: string; origin: string; apiGlobal?: unknown } | null = pageBits(),
): string {
  if (isAbsoluteMedia(path)) return path;
  if (env && onServiceDomain(env.hostname)) return env.origin + API_PATH + path;
  const api =
    env && typeof env.apiGlobal === "string" && env.apiGlobal !== "" ? env.apiGlobal : LOCAL_API_SERVER;
  return stripTrailingSlashes(api) + path;
}

/** Computer screenshots. */
export function resolveScreenshotMedia(
  path: string,
  env: { hostname: string; origin: string } | null = pageBits(),
): string {
  if (isAbsoluteMedia(path)) return path;
  if (env && onServiceDomain(env.hostname)) return env.origin + API_PATH + path;
  if (env && isLoopbackHost(env.hostname)) return LOCAL_API_SERVER + path;
  return DEFAULT_API_BASE + path;
}

function pageBits(): { hostname: string; origin: string; apiGlobal?: unknown } | null {
  if (typeof window === "undefined" || !window.location) return null;
  return {
    hostname: window.location.hostname,
    origin: window.location.origin,
    apiGlobal: window.__MORVEX_BOT_API__,
  };
}
