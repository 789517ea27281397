// The desktop host's streaming lane: an HTTPS request to the service carried
// natively through the host's own URL scheme, with the reply streamed to the
// page as it arrives and connections kept between calls. The host announces
// it on its public global; without it everything stays on the direct
// transport (API calls) or the web view's own fetch (uploads, audio, media).
import { win } from "./globals";

export const LANE_SCHEME = "morvex-bot-lane";

/** The host offers the lane to this page. */
export function lanePresent(): boolean {
  return win()?.__MORVEX_HOST__?.lane?.scheme === LANE_SCHEME;
}

/** The lane URL standing for an HTTPS URL; null for anything else. */
export function laneUrl(url: string): string | null {
  if (!/^https:\/\/[^/]/i.test(url)) return null;
  return `${LANE_SCHEME}://${url.slice("https://".length)}`;
}

function requestUrl(input: RequestInfo | URL): string | null {
  if (typeof input === "string") return input;
  if (input instanceof URL) return input.href;
  return null; // a Request object keeps its own transport
}

const TURN_STREAM = /^\/v1\/(bots|groups)\/[^/]+\/chat$/;
const LARGE_BODIES = [
  /^\/v1\/(bots|groups)\/[^/]+\/attachments$/, // uploads
  /^\/v1\/media\//, // attachments and media
  /^\/v1\/audio\/(speech|transcriptions)$/, // recordings and spoken replies
];

/** The API path of a URL (after ".../v1"), or null when it has none. */
function apiPath(url: string): string | null {
  try {
    const path = new URL(url).pathname;
    const at = path.indexOf("/v1/");
    return at === -1 ? null : path.slice(at);
  } catch {
    return null;
  }
}

/**
 * Whether a call belongs on the lane: turn and room-turn event streams,
 * uploads, media and other large bodies. Everything else stays on the direct
 * transport.
 */
export function belongsOnLane(url: string, method = "GET"): boolean {
  const path = apiPath(url);
  if (path === null) return false;
  if (method.toUpperCase() === "POST" && TURN_STREAM.test(path)) return true;
  return LARGE_BODIES.some((re) => re.test(path));
}

/** A body the web view hands the host as plain bytes, as it stands. */
function plainBody(body: BodyInit | null | undefined): boolean {
  return body == null || typeof body === "string" || body instanceof ArrayBuffer || ArrayBuffer.isView(body);
}

/** A form field name or file name inside a quoted multipart header, as browsers write it. */
function quoted(name: string): string {
  return name.replace(/"/g, "%22").replace(/\r/g, "%0D").replace(/\n/g, "%0A");
}

/** multipart/form-data bytes of a form, files read here. */
export async function encodeForm(form: FormData, boundary?: string): Promise<{ bytes: Uint8Array; type: string }> {
  const b =
    boundary ??
    `----MorvexFormBoundary${Array.from(crypto.getRandomValues(new Uint8Array(12)), (x) => x.toString(16).padStart(2, "0")).join("")}`;
  const text = new TextEncoder();
  const parts: Uint8Array[] = [];
  for (const [name, value] of form.entries()) {
    if (typeof value === "string") {
      parts.push(text.encode(`--${b}\r\nContent-Disposition: form-data; name="${quoted(name)}"\r\n\r\n${value}\r\n`));
      continue;
    }
    const type = value.type || "application/octet-stream";
    parts.push(
      text.encode(
        `--${b}\r\nContent-Disposition: form-data; name="${quoted(name)}"; filename="${quoted(value.name)}"\r\nContent-Type: ${type}\r\n\r\n`,
      ),
      new Uint8Array(await value.arrayBuffer()),
      text.encode("\r\n"),
    );
  }
  parts.push(text.encode(`--${b}--\r\n`));
  const bytes = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    bytes.set(p, at);
    at += p.length;
  }
  return { bytes, type: `multipart/form-data; boundary=${b}` };
}

/**
 * Files, blobs and forms as plain bytes: the web view hands the host only
 * plain bytes (a blob inside a request body never reaches it).
 */
async function bytesOf(body: BodyInit, headers: Headers): Promise<BodyInit> {
  if (body instanceof FormData) {
    const { bytes, type } = await encodeForm(body);
    headers.set("content-type", type);
    return bytes as Uint8Array<ArrayBuffer>;
  }
  if (body instanceof Blob) {
    if (body.type && !headers.has("content-type")) headers.set("content-type", body.type);
    return new Uint8Array(await body.arrayBuffer());
  }
  if (body instanceof URLSearchParams) {
    if (!headers.has("content-type")) headers.set("content-type", "application/x-www-form-urlencoded;charset=UTF-8");
    return body.toString();
  }
  throw new TypeError("the lane does not carry streamed request bodies");
}

/** fetch() through the lane; the reply's body streams as the service sends it. */
export async function laneFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  const url = requestUrl(input);
  const lane = url === null ? null : laneUrl(url);
  if (url === null || lane === null) throw new TypeError(`the lane carries only HTTPS URLs: ${String(url)}`);
  let body = init?.body;
  let headers = init?.headers;
  if (!plainBody(body)) {
    const own = new Headers(headers);
    body = await bytesOf(body as BodyInit, own);
    headers = own;
  }
  // The host adds nothing of the page's own (cookies, referrer): the request
  // carries exactly the caller's headers and body.
  return fetch(lane, {
    ...init,
    body,
    headers,
    mode: "cors",
    credentials: "omit",
    referrerPolicy: "no-referrer",
    cache: "no-store",
  });
}

/**
 * The desktop API transport: the lane for calls that belong there when the
 * host offers it, the direct transport for the rest.
 */
export function routedTransport(direct: typeof fetch, present: () => boolean = lanePresent): typeof fetch {
  return function routedFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
    const url = requestUrl(input);
    if (url !== null && present() && laneUrl(url) !== null && belongsOnLane(url, init?.method ?? "GET")) {
      return laneFetch(url, init);
    }
    return direct(input, init);
  } as typeof fetch;
}

/** The URL is on the API's own origin (other hosts never go through the lane). */
export function onApiOrigin(url: string, apiBase: unknown = win()?.__MORVEX_BOT_API__): boolean {
  if (typeof apiBase !== "string" || apiBase === "") return false;
  try {
    return new URL(url).origin === new URL(apiBase).origin;
  } catch {
    return false;
  }
}

/**
 * The web view's own fetch for uploads, audio and media, through the lane when
 * the host offers it and the URL is HTTPS on the API's origin (so the desktop
 * program reaches the service with its own rules, roots and kept connections).
 */
export function ownOrLaneFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  const url = requestUrl(input);
  if (url !== null && lanePresent() && laneUrl(url) !== null && onApiOrigin(url)) return laneFetch(url, init);
  return fetch(input, init);
}
