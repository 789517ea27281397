// Where "Sign in" leads in a browser: the service's account page on the origin that
// served the page, unless the service named a sign-in address of its own.
import { ACCOUNT_URL, serviceWebOrigin, WEB_ORIGIN } from "../api/config";

/** An http(s) address, or null; relative ones are completed with `origin`. */
export function webAddress(raw: unknown, origin = WEB_ORIGIN): string | null {
  if (typeof raw !== "string" || raw.trim() === "") return null;
  try {
    const url = new URL(raw.trim(), origin + "/");
    return url.protocol === "https:" || url.protocol === "http:" ? url.href : null;
  } catch {
    return null;
  }
}

const ACCOUNT_PATH = "/account?next=%2Fbot%2F";

/** The account page on the service origin this page meets. */
export function defaultLoginUrl(origin: string = serviceWebOrigin()): string {
  return origin.replace(/\/+$/, "") + ACCOUNT_PATH;
}

/**
 * The sign-in address the gate shows. `given` is the service's `loginUrl` (relative
 * ones are taken on the page's origin); the built-in default names the configured
 * origin, which a browser page may not be served from, so it is replaced by the
 * page's own account page.
 */
export function browserLoginUrl(given: string | undefined, pageOrigin: string): string {
  if (!given || given === ACCOUNT_URL) return defaultLoginUrl(serviceWebOrigin());
  return webAddress(given, pageOrigin) ?? defaultLoginUrl(serviceWebOrigin());
}
