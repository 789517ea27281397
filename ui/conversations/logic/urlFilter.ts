// The one gate every Markdown link and image URL passes.

const ALLOWED_SCHEMES = new Set([
  "http",
  "https",
  "irc",
  "ircs",
  "mailto",
  "xmpp",
]);
const MEDIA_PATH = /^\/v1\/media\/m_[A-Za-z0-9_-]{16,40}$/;

export function isMediaPath(url: string): boolean {
  return MEDIA_PATH.test(url);
}

export function filterUrl(raw: string): string {
  const url = (raw ?? "").trim();
  const scheme = /^([^:/?#]*):/.exec(url);
  if (scheme && !ALLOWED_SCHEMES.has(scheme[1].toLowerCase())) return "";
  if (
    url.startsWith("#") ||
    isMediaPath(url) ||
    /^(?:https?:|mailto:)/i.test(url)
  )
    return url;
  return "";
}
