// A fetch-compatible function that carries one HTTP request through the
// host's `direct_cloud_fetch` command. The host answers with the complete
// reply, so the whole exchange sits under one 20-second timer.
import { invoke as bridgeInvoke } from "./bridge";
import { routedTransport } from "./lane";

export const DIRECT_TIMEOUT_MS = 20_000;
export const CONNECT_TIMEOUT_MS = 8000;
export const TIMEOUT_TEXT = "Connection timed out. Please retry.";
export const CANCELLED_TEXT = "Request cancelled";

export interface CloudFetchRequest {
  method: string;
  url: string;
  headers: [string, string][];
  data: number[] | null;
  connectTimeout: number;
}

export interface CloudFetchResponse {
  status: number;
  statusText?: string;
  url?: string;
  headers?: [string, string][] | Record<string, string>;
  body?: number[] | null;
}

const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

type Invoker = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

function abortError(): Error {
  try {
    return new DOMException("The operation was aborted.", "AbortError");
  } catch {
    const e = new Error("The operation was aborted.");
    e.name = "AbortError";
    return e;
  }
}

function headerPairs(h: CloudFetchResponse["headers"]): [string, string][] {
  if (!h) return [];
  if (Array.isArray(h)) return h.filter((p) => Array.isArray(p) && p.length >= 2);
  return Object.entries(h);
}

/** Builds a Response from the host's reply; statuses outside 200-599 are clamped by the platform, so map them. */
export function responseFromNative(result: CloudFetchResponse): Response {
  const status = result.status;
  const nullBody = NULL_BODY_STATUSES.has(status);
  const body = nullBody ? null : new Uint8Array(result.body ?? []);
  const headers = new Headers();
  for (const [name, value] of headerPairs(result.headers)) {
    try {
      headers.append(name, value);
    } catch {
      // a header the platform refuses to carry is left out
    }
  }
  // Response() only accepts 200-599; informational statuses keep an empty 200
  // shell with the real status readable through the url-less record below.
  const usable = status >= 200 && status <= 599 ? status : 200;
  const response = new Response(body, { status: usable, statusText: result.statusText ?? "", headers });
  if (result.url) Object.defineProperty(response, "url", { value: result.url });
  if (usable !== status) Object.defineProperty(response, "status", { value: status });
  return response;
}

export function createDirectTransport(invoker: Invoker = bridgeInvoke): typeof fetch {
  return async function directFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
    const request = new Request(input, init);
    const callerSignal = init?.signal ?? (input instanceof Request ? input.signal : undefined);
    if (callerSignal?.aborted) throw abortError();

    const internal = new AbortController();
    const onCallerAbort = () => internal.abort();
    callerSignal?.addEventListener("abort", onCallerAbort, { once: true });
    const timer = setTimeout(() => internal.abort(), DIRECT_TIMEOUT_MS);

    try {
      const bytes = new Uint8Array(await request.arrayBuffer());
      const record: CloudFetchRequest = {
        method: request.method,
        url: request.url,
        headers: [...request.headers.entries()],
        data: bytes.length > 0 ? Array.from(bytes) : null,
        connectTimeout: CONNECT_TIMEOUT_MS,
      };
      const aborted = new Promise<never>((_, reject) => {
        const fail = () => reject(new Error(callerSignal?.aborted ? CANCELLED_TEXT : TIMEOUT_TEXT));
        if (internal.signal.aborted) fail();
        else internal.signal.addEventListener("abort", fail, { once: true });
      });
      const result = (await Promise.race([
        invoker("direct_cloud_fetch", { request: record }),
        aborted,
      ])) as CloudFetchResponse;
      return responseFromNative(result);
    } finally {
      clearTimeout(timer);
      callerSignal?.removeEventListener("abort", onCallerAbort);
    }
  } as typeof fetch;
}

/**
 * The API transport, chosen once when the entry script runs: with the bridge,
 * the direct transport, and the host's streaming lane for turn streams and
 * large bodies when the host offers it.
 */
let chosen: typeof fetch | undefined;

export function chooseTransport(hasBridge: boolean): typeof fetch | undefined {
  chosen = hasBridge ? routedTransport(createDirectTransport()) : undefined;
  return chosen;
}

/** The transport chosen at start; undefined means the web view's own fetch. */
export function apiTransport(): typeof fetch | undefined {
  return chosen;
}
