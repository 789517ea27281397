// Where a media element fetches from, and whether the session token may go with it:
// only requests to the API's own origin carry it; any other host is fetched without
// the token and without cookies.

export interface MediaRequest {
  url: string;
  /** Send "Authorization: Bearer …" and cookies. */
  authorized: boolean;
}

function originOf(url: string, base: string): string | null {
  try {
    return new URL(url, base).origin;
  } catch {
    return null;
  }
}

export function mediaRequest(
  src: string,
  apiBase: string,
  pageOrigin: string,
): MediaRequest {
  if (src.startsWith("data:")) return { url: src, authorized: false };
  const absolute = /^https?:/i.test(src);
  const url = absolute
    ? src
    : apiBase.replace(/\/+$/, "") + (src.startsWith("/") ? src : `/${src}`);
  const target = originOf(url, pageOrigin);
  const api = originOf(apiBase || "/", pageOrigin);
  return { url, authorized: target !== null && target === api };
}
