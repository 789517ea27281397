// BotApiClient: the page's one client of the service API. The uniform
// operations come from the catalogue table; streams, uploads, audio and the
// session calls are written out below. The entry script installs the rows the
// session needs before the workspace (./sessionOperations); the workspace chunk
// installs the full table (./operations).
import type { Catalogue, OperationName, OperationSpec } from "./catalogue";
import { ACCOUNT_URL } from "./config";
import { computeDevice, currentEngine, identityHeaders, type DeviceRecord } from "./device";
import { BotApiError, normalizeError } from "./errors";
import type { OperationInputs, OperationReplies, RouteReplies } from "./generated/contract";
import { SESSION_OPERATIONS } from "./sessionOperations";
import { readEventStream, type StreamEvent } from "./sse";
import { ownOrLaneFetch } from "../bridge/lane";
import { StorageKeys, readStored, removeStored, writeStored } from "../storage";

/** The reply of an operation, typed from contract/catalogue.json. */
export type ReplyOf<N extends OperationName> = OperationReplies[N];
/** The body fields and query parameters an operation takes. */
export type InputOf<N extends OperationName> = OperationInputs[N];

/** One string (or number) argument per {segment} of the path. */
type PathArgs<P extends string> = P extends `${string}{${string}}${infer Rest}`
  ? [string | number, ...PathArgs<Rest>]
  : [];
/** A bare value stands for the operation's one `scalar` field. */
type ArgOf<N extends OperationName> = Catalogue[N] extends { scalar: string }
  ? InputOf<N> | string | number | boolean
  : InputOf<N>;
/** The input may be left out only when nothing in it is required. */
type InputArgs<N extends OperationName> = Record<string, never> extends InputOf<N>
  ? [input?: ArgOf<N>, options?: CallOptions]
  : [input: ArgOf<N>, options?: CallOptions];

export interface CallOptions {
  signal?: AbortSignal;
}

type UniformNames = {
  [N in OperationName]: Catalogue[N] extends { custom: true } ? never : N;
}[OperationName];

/** One method per uniform catalogue row: path segments first, then the body or query options. */
export type CatalogueMethods = {
  [N in UniformNames]: (
    ...args: [...PathArgs<Catalogue[N]["path"]>, ...InputArgs<N>]
  ) => Promise<ReplyOf<N>>;
};

export interface ClientOptions {
  baseUrl: string;
  token?: string | null;
  fetchImpl?: typeof fetch;
  device?: Partial<DeviceRecord>;
}

export interface SessionProbe {
  session: "guest" | "membership";
  user?: RouteReplies["me"]["user"];
  source?: string;
  loginUrl?: string;
}

export interface ChatOptions {
  signal?: AbortSignal;
  attachments?: unknown[];
  mode?: string;
  skillId?: string;
  model?: string;
  locale?: string;
  threadId?: string;
  onStart?: (id: string) => void;
  onPlan?: (plan: unknown[]) => void;
  onStep?: (step: unknown) => void;
  onToolEvent?: (event: StreamEvent) => void;
  onStatus?: (label: string) => void;
  onReset?: () => void;
  onDelta?: (piece: string) => void;
}

export interface ChatResult {
  assistantText: string;
  id?: string;
  stopped?: true;
  fallbackFrom?: string[];
  model?: string;
}

export interface GroupChatOptions {
  signal?: AbortSignal;
  locale?: string;
  attachments?: unknown[];
  onEvent?: (event: StreamEvent) => void;
}

export interface SpeechRequest {
  input: string;
  voice?: string;
  model?: string;
  responseFormat?: string;
  referenceAudio?: string;
}

export interface TranscribeOptions {
  model?: string;
  language?: string;
  responseFormat?: string;
  filename?: string;
  mime?: string;
}

function fill(path: string, args: unknown[]): { path: string; used: number } {
  let used = 0;
  const filled = path.replace(/\{[^}]+\}/g, () => encodeURIComponent(String(args[used++] ?? "")));
  return { path: filled, used };
}

function queryText(spec: OperationSpec, input: Record<string, unknown>): string {
  const parts: string[] = [];
  for (const [name, kind] of Object.entries(spec.query ?? {})) {
    const v = input[name];
    if (v === undefined || v === null || v === "") continue;
    let text: string;
    if (kind === "flag") {
      if (!v) continue;
      text = "1";
    } else if (kind === "bit") {
      text = v ? "1" : "0";
    } else {
      text = String(v);
    }
    parts.push(`${encodeURIComponent(name)}=${encodeURIComponent(text)}`);
  }
  if (parts.length > 0) return "?" + parts.join("&");
  return spec.alwaysQuery ? "?" : "";
}

/** Builds the path and fetch options of a uniform operation. */
export function requestFor(
  spec: OperationSpec,
  args: unknown[],
): { path: string; init: RequestInit } {
  const { path, used } = fill(spec.path, args);
  let input = args[used];
  const options = (args[used + 1] ?? {}) as CallOptions;
  if (spec.scalar && input !== undefined && (typeof input !== "object" || input === null)) {
    input = { [spec.scalar]: input };
  }
  const given = (input ?? {}) as Record<string, unknown>;
  const merged = { ...spec.defaults, ...given, ...spec.fixed };
  const init: RequestInit = { method: spec.method };
  if (options.signal) init.signal = options.signal;
  let full = path;
  if (spec.query || spec.alwaysQuery) full += queryText(spec, merged);
  if (spec.body === "json") init.body = JSON.stringify(merged);
  else if (spec.body === "empty") init.body = "{}";
  return { path: full, init };
}

async function replyText(res: Response): Promise<string> {
  try {
    return await res.text();
  } catch {
    return "";
  }
}

function parseRecord(text: string): Record<string, unknown> {
  try {
    const v: unknown = JSON.parse(text);
    return typeof v === "object" && v !== null ? (v as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

const str = (v: unknown) => (typeof v === "string" ? v : undefined);

/** The error of a failed reply of `req`. */
export function replyError(status: number, path: string, text: string): BotApiError {
  const body = parseRecord(text);
  const message = str(body.message) || `${status} ${path}: ${text.slice(0, 200)}`;
  return new BotApiError(message, {
    status,
    loginUrl: str(body.loginUrl),
    code: str(body.error),
    holder: body.holder,
    messageZh: str(body.messageZh),
    actions: Array.isArray(body.actions) ? body.actions.filter((a) => typeof a === "string") : undefined,
    allowed: body.allowed,
    retryAfter: body.retryAfter,
    path,
  });
}

/** A stream's "error" event as an error. */
export function streamEventError(event: StreamEvent): BotApiError {
  return new BotApiError(str(event.message) || "stream error", {
    status: typeof event.status === "number" ? event.status : undefined,
    code: str(event.code),
    loginUrl: str(event.loginUrl),
    messageZh: str(event.messageZh),
    path: "chat",
  });
}

// The uniform operations are installed on the prototype below, one per catalogue row.
// eslint-disable-next-line @typescript-eslint/no-unsafe-declaration-merging
export interface BotApiClient extends CatalogueMethods {}

// eslint-disable-next-line @typescript-eslint/no-unsafe-declaration-merging
export class BotApiClient {
  readonly baseUrl: string;
  token: string | null;
  readonly fetchImpl?: typeof fetch;
  readonly device: DeviceRecord;

  constructor(options: ClientOptions) {
    this.baseUrl = options.baseUrl.replace(/\/+$/, "");
    this.token = options.token !== undefined ? options.token : readStored(StorageKeys.token);
    this.fetchImpl = options.fetchImpl;
    this.device = computeDevice(options.device);
  }

  private transport(): typeof fetch {
    return this.fetchImpl ?? ((input, init) => fetch(input, init));
  }

  setToken(token: string | null | undefined): void {
    this.token = token ? token : null;
    if (this.token) writeStored(StorageKeys.token, this.token);
    else removeStored(StorageKeys.token);
  }

  /** Headers of `req`: caller's, content type, authorisation, engine, identity. */
  requestHeaders(given: HeadersInit | undefined, hasBody: boolean): Headers {
    const headers = new Headers(given);
    if (hasBody && !headers.has("Content-Type")) headers.set("Content-Type", "application/json");
    if (this.token) headers.set("Authorization", `Bearer ${this.token}`);
    const identity = identityHeaders(this.device, currentEngine());
    for (const [name, value] of Object.entries(identity)) {
      if (name === "X-Morvex-Engine") headers.set(name, value);
      else if (!headers.has(name)) headers.set(name, value);
    }
    return headers;
  }

  async req<T = unknown>(path: string, options: RequestInit = {}): Promise<T> {
    const hasBody = options.body !== undefined && options.body !== null;
    const headers = this.requestHeaders(options.headers, hasBody);
    let res: Response;
    try {
      res = await this.transport()(this.baseUrl + path, { ...options, headers, credentials: "include" });
    } catch (e) {
      throw normalizeError(e, path);
    }
    if (!res.ok) throw replyError(res.status, path, await replyText(res));
    if (res.status === 204) return undefined as T;
    try {
      return JSON.parse(await res.text()) as T;
    } catch (e) {
      throw normalizeError(e, path);
    }
  }

  /** Runs a uniform catalogue operation by name. */
  call<N extends OperationName>(name: N, args: unknown[]): Promise<ReplyOf<N>> {
    const spec = installed.get(name);
    if (!spec) return Promise.reject(notInstalled(name));
    const { path, init } = requestFor(spec, args);
    return this.req<ReplyOf<N>>(path, init);
  }

  // ---- session calls ------------------------------------------------------

  async applySessionToken(text: string): Promise<ReplyOf<"applySessionToken">> {
    const token = (text ?? "").trim();
    if (!token) throw new BotApiError("empty_token", { code: "empty_token", path: "/v1/auth/token" });
    const reply = await this.req<ReplyOf<"applySessionToken">>("/v1/auth/token", {
      method: "POST",
      body: JSON.stringify({ token }),
    });
    this.setToken(typeof reply?.token === "string" && reply.token ? reply.token : token);
    return reply;
  }

  async logout(): Promise<void> {
    try {
      await this.req("/v1/auth/logout", { method: "POST", body: "{}" });
    } finally {
      this.setToken(null);
    }
  }

  nativeAuthStartUrl(platform = "desktop"): string {
    return `${this.baseUrl}/v1/auth/native-start?scheme=morvex-bot&platform=${encodeURIComponent(platform)}`;
  }

  /** The sign-in probe: who am I, else a membership session, else a guest. */
  async ensureSession(options: { allowGuest?: boolean } = {}): Promise<SessionProbe> {
    const allowGuest = options.allowGuest ?? true;
    let loginUrl: string | undefined;
    try {
      const me = await this.req<Partial<RouteReplies["me"]>>("/v1/me");
      if (me?.user) {
        return { session: me.source === "guest" ? "guest" : "membership", user: me.user, source: me.source };
      }
    } catch (e) {
      const err = normalizeError(e, "/v1/me");
      if (err.status === 401) {
        loginUrl = err.loginUrl || ACCOUNT_URL;
        if (allowGuest) {
          try {
            await this.req("/v1/auth/morvex", { method: "POST", body: "{}" });
            return { session: "membership" };
          } catch {
            // falls through to a guest session
          }
        }
      }
    }
    if (!allowGuest) return { session: "guest", loginUrl };
    try {
      const guest = await this.req<Partial<RouteReplies["authGuest"]>>("/v1/auth/guest", { method: "POST", body: "{}" });
      if (typeof guest?.token === "string" && guest.token) this.setToken(guest.token);
      return { session: "guest" };
    } catch {
      return { session: "guest", loginUrl: loginUrl ?? ACCOUNT_URL };
    }
  }

  // ---- computer control: refusals returned, not thrown --------------------

  async claimControl(id: string, takeover = false): Promise<ReplyOf<"claimControl">> {
    try {
      return await this.req<ReplyOf<"claimControl">>(`/v1/bots/${encodeURIComponent(id)}/computer/control`, {
        method: "POST",
        body: JSON.stringify({ takeover: takeover === true }),
      });
    } catch (e) {
      const err = normalizeError(e);
      if (err.code === "control_held") {
        return { error: "control_held", holder: err.holder as ReplyOf<"claimControl">["holder"] };
      }
      throw err;
    }
  }

  async heartbeatControl(id: string): Promise<ReplyOf<"heartbeatControl">> {
    try {
      return await this.req<ReplyOf<"heartbeatControl">>(`/v1/bots/${encodeURIComponent(id)}/computer/control/heartbeat`, {
        method: "POST",
      });
    } catch {
      return { ok: false, control: null };
    }
  }

  // ---- streams ------------------------------------------------------------

  private streamHeaders(): Headers {
    const h = new Headers({ "Content-Type": "application/json" });
    if (this.token) h.set("Authorization", `Bearer ${this.token}`);
    h.set("X-Morvex-Engine", currentEngine());
    return h;
  }

  async chat(botId: string, text: string, options: ChatOptions = {}): Promise<ChatResult> {
    const body: Record<string, unknown> = { text, stream: true };
    for (const key of ["attachments", "mode", "skillId", "model", "locale", "threadId"] as const) {
      if (options[key] !== undefined) body[key] = options[key];
    }
    let res: Response;
    try {
      res = await this.transport()(`${this.baseUrl}/v1/bots/${encodeURIComponent(botId)}/chat`, {
        method: "POST",
        headers: this.streamHeaders(),
        body: JSON.stringify(body),
        credentials: "include",
        signal: options.signal,
      });
    } catch (e) {
      throw normalizeError(e, "chat");
    }
    if (!res.ok) {
      const raw = await replyText(res);
      const reply = parseRecord(raw);
      throw new BotApiError(str(reply.message) || `stream ${res.status}: ${raw.slice(0, 200)}`, {
        status: res.status,
        loginUrl: str(reply.loginUrl),
        code: str(reply.error),
        holder: reply.holder,
        path: "chat",
      });
    }
    if (!res.body) throw new BotApiError("stream: empty body", { status: res.status, path: "chat" });

    let gathered = "";
    let id: string | undefined;
    const result: Partial<ChatResult> = {};
    try {
      await readEventStream(res.body, (event) => {
        switch (event.type) {
          case "start":
            if (typeof event.id === "string") {
              id = event.id;
              options.onStart?.(event.id);
            }
            break;
          case "plan":
            if (Array.isArray(event.plan)) options.onPlan?.(event.plan);
            break;
          case "step":
            options.onStep?.(event.step);
            break;
          case "tool_event":
            options.onToolEvent?.(event);
            break;
          case "status":
            if (typeof event.label === "string") options.onStatus?.(event.label);
            break;
          case "reset":
            gathered = "";
            options.onReset?.();
            break;
          case "delta":
            if (typeof event.delta === "string" && event.delta !== "") {
              gathered += event.delta;
              options.onDelta?.(event.delta);
            }
            break;
          case "done": {
            const message = event.message as { text?: unknown; id?: unknown } | undefined;
            if (message && typeof message === "object") {
              if (typeof message.text === "string") gathered = message.text;
              if (typeof message.id === "string") id = message.id;
            }
            if (event.stopped === true) result.stopped = true;
            if (Array.isArray(event.fallbackFrom)) {
              const from = event.fallbackFrom.filter((m): m is string => typeof m === "string");
              if (from.length > 0) result.fallbackFrom = from;
            }
            if (typeof event.model === "string") result.model = event.model;
            break;
          }
          case "error":
            throw streamEventError(event);
          default:
            break;
        }
      });
    } catch (e) {
      throw normalizeError(e, "chat");
    }
    return { assistantText: gathered, id, ...result };
  }

  async groupChatStream(roomId: string, text: string, options: GroupChatOptions = {}): Promise<void> {
    const body: Record<string, unknown> = { text, locale: options.locale, stream: true };
    if (options.attachments && options.attachments.length > 0) body.attachments = options.attachments;
    const path = `/v1/groups/${encodeURIComponent(roomId)}/chat`;
    let res: Response;
    try {
      res = await this.transport()(this.baseUrl + path, {
        method: "POST",
        headers: this.streamHeaders(),
        body: JSON.stringify(body),
        credentials: "include",
        signal: options.signal,
      });
    } catch (e) {
      throw normalizeError(e, path);
    }
    if (!res.ok || !res.body) {
      const reply = parseRecord(await replyText(res));
      throw new BotApiError(str(reply.message) || str(reply.error) || `stream ${res.status}`, {
        status: res.status,
        code: str(reply.error),
        loginUrl: str(reply.loginUrl),
        path,
      });
    }
    try {
      await readEventStream(res.body, (event) => {
        if (event.type === "error") throw streamEventError(event);
        options.onEvent?.(event);
      });
    } catch (e) {
      throw normalizeError(e, path);
    }
  }

  // ---- uploads and audio: always the web view's own fetch ------------------

  private ownHeaders(withIdentity: boolean): Headers {
    const h = new Headers();
    if (this.token) h.set("Authorization", `Bearer ${this.token}`);
    if (withIdentity) {
      for (const [name, value] of Object.entries(identityHeaders(this.device, currentEngine()))) h.set(name, value);
    } else {
      h.set("X-Morvex-Engine", currentEngine());
    }
    return h;
  }

  async uploadAttachment(botId: string, file: Blob, filename?: string): Promise<ReplyOf<"uploadAttachment">> {
    const form = new FormData();
    const name = filename ?? (file as File).name;
    if (name) form.append("file", file, name);
    else form.append("file", file);
    return this.upload(`/v1/bots/${encodeURIComponent(botId)}/attachments`, form);
  }

  /** A file sent into a room (part "file"; "upload.bin" when the file has no name). */
  async uploadToRoom(roomId: string, file: Blob, filename?: string): Promise<ReplyOf<"uploadToRoom">> {
    const form = new FormData();
    form.append("file", file, filename || (file as File).name || "upload.bin");
    return this.upload(`/v1/groups/${encodeURIComponent(roomId)}/attachments`, form);
  }

  /** The same upload, from a file reference { uri, name, type }. */
  async uploadRoomAttachment(
    roomId: string,
    ref: { uri: string; name?: string; type?: string },
  ): Promise<ReplyOf<"uploadRoomAttachment">> {
    let data: Blob;
    try {
      data = await (await fetch(ref.uri)).blob();
    } catch (e) {
      throw normalizeError(e, ref.uri);
    }
    const file = new Blob([data], { type: ref.type || "application/octet-stream" });
    return this.uploadToRoom(roomId, file, ref.name);
  }

  private async upload<T>(path: string, form: FormData): Promise<T> {
    let res: Response;
    try {
      res = await ownOrLaneFetch(this.baseUrl + path, {
        method: "POST",
        body: form,
        headers: this.ownHeaders(false),
        credentials: "include",
      });
    } catch (e) {
      throw normalizeError(e, path);
    }
    if (!res.ok) {
      const text = await replyText(res);
      throw new BotApiError(`upload ${res.status}: ${text.slice(0, 200)}`, { status: res.status, path });
    }
    return (await res.json()) as T;
  }

  async speech(request: SpeechRequest): Promise<ReplyOf<"speech">> {
    const cloned = request.model === "indextts2" || !!request.referenceAudio;
    const headers = this.ownHeaders(true);
    headers.set("Content-Type", "application/json");
    headers.set("Accept", "application/json");
    const res = await ownOrLaneFetch(this.baseUrl + "/v1/audio/speech", {
      method: "POST",
      headers,
      credentials: "include",
      body: JSON.stringify({
        input: request.input,
        voice: request.voice,
        model: request.model || (cloned ? "indextts2" : "tts-1"),
        response_format: request.responseFormat || (cloned ? "wav" : "mp3"),
        reference_audio: request.referenceAudio,
      }),
    });
    if (!res.ok) {
      const text = await replyText(res);
      return { ok: false, error: `${res.status}: ${text.slice(0, 160)}` };
    }
    return (await res.json()) as ReplyOf<"speech">;
  }

  async transcribe(
    audio: string | Blob | ArrayBuffer | Uint8Array,
    options: TranscribeOptions = {},
  ): Promise<ReplyOf<"transcribe">> {
    const model = options.model || "faster-whisper-medium";
    const headers = this.ownHeaders(true);
    let body: BodyInit;
    if (typeof audio === "string") {
      headers.set("Content-Type", "application/json");
      body = JSON.stringify({
        audio,
        language: options.language,
        model,
        response_format: options.responseFormat || "json",
      });
    } else {
      const mime = options.mime ?? (audio instanceof Blob ? audio.type : "");
      const blob = audio instanceof Blob ? audio : new Blob([audio as BlobPart], { type: mime });
      const filename = options.filename || `speech.${mime.includes("mp4") ? "m4a" : "webm"}`;
      const form = new FormData();
      form.append("file", blob, filename);
      form.append("model", model);
      if (options.language) form.append("language", options.language);
      if (options.responseFormat) form.append("response_format", options.responseFormat);
      body = form;
    }
    const res = await ownOrLaneFetch(this.baseUrl + "/v1/audio/transcriptions", {
      method: "POST",
      headers,
      body,
      credentials: "include",
    });
    if (!res.ok) {
      const text = await replyText(res);
      const reply = parseRecord(text);
      throw new BotApiError(str(reply.message) || `${res.status} transcriptions: ${text.slice(0, 200)}`, {
        status: res.status,
        path: "/v1/audio/transcriptions",
      });
    }
    return (await res.json()) as ReplyOf<"transcribe">;
  }
}

const installed = new Map<string, OperationSpec>();

function notInstalled(name: string): BotApiError {
  return new BotApiError(`operation ${name} is not loaded yet`, { code: "operation_not_loaded", path: name });
}

/** Installs rows of the operation table: one method per uniform row. */
export function installOperations(table: Readonly<Record<string, OperationSpec>>): void {
  for (const [name, spec] of Object.entries(table)) {
    installed.set(name, spec);
    if (spec.custom) continue;
    Object.defineProperty(BotApiClient.prototype, name, {
      configurable: true,
      writable: true,
      value: function (this: BotApiClient, ...args: unknown[]) {
        return this.call(name as OperationName, args);
      },
    });
  }
}

installOperations(SESSION_OPERATIONS);
