// BotApiError: the one error record of the page, the normalisation of every
// failure into it, the remedy it calls for, and its presentation.
import { langOf, type Lang } from "../../i18n";
import { coreTexts } from "../../i18n/core";
import { serviceWebOrigin } from "./config";

export type Remedy = "login" | "retry" | "upgrade" | "switch_model" | "dismiss";

export interface BotApiErrorFields {
  status?: number;
  code?: string;
  loginUrl?: string;
  actions?: string[];
  allowed?: unknown;
  retryAfter?: unknown;
  path?: string;
  messageZh?: string;
  holder?: unknown;
}

export class BotApiError extends Error implements BotApiErrorFields {
  status?: number;
  code?: string;
  loginUrl?: string;
  actions?: string[];
  allowed?: unknown;
  retryAfter?: unknown;
  path?: string;
  messageZh?: string;
  holder?: unknown;

  constructor(message: string, fields: BotApiErrorFields = {}) {
    super(message);
    this.name = "BotApiError";
    for (const [k, v] of Object.entries(fields)) {
      if (v !== undefined) (this as Record<string, unknown>)[k] = v;
    }
  }
}

const NETWORK_TEXTS = [
  "load failed",
  "failed to fetch",
  "networkerror",
  "network request failed",
  "network connection was lost",
  "internet connection appears to be offline",
  "error sending request",
  "error trying to connect",
  "dns error",
  "connection refused",
  "timed out",
];

const CANCELLED = /request cancel+ed/i;

function plainText(v: unknown): string {
  try {
    return String(v);
  } catch {
    return "[unprintable]";
  }
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null;
}

/** Its `message` when a string, else its `error` when a string, else its text form. */
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (isObject(e)) {
    if (typeof e.message === "string") return e.message;
    if (typeof e.error === "string") return e.error;
  }
  return plainText(e);
}

export function isNetworkLike(e: unknown): boolean {
  if (isObject(e)) {
    if (e.code === "network") return true;
    if (e.name === "TypeError") return true;
  }
  const text = errorText(e).toLowerCase();
  return NETWORK_TEXTS.some((t) => text.includes(t));
}

export function isCancellation(e: unknown): boolean {
  if (isObject(e) && (e.name === "AbortError" || e.code === "aborted")) return true;
  if (typeof e === "string" || isObject(e)) return CANCELLED.test(errorText(e));
  return false;
}

function stringList(v: unknown): string[] | undefined {
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : undefined;
}

/** Normalises any failure into a BotApiError, filling `path` when it has none. */
export function normalizeError(e: unknown, path?: string): BotApiError {
  if (e instanceof BotApiError) {
    if (!e.path && path) e.path = path;
    return e;
  }
  if (isCancellation(e)) {
    const own = typeof e === "string" || isObject(e) ? errorText(e) : "";
    return new BotApiError(own || "aborted", { code: "aborted", path });
  }
  if (typeof e === "string") {
    if (isNetworkLike(e)) return new BotApiError("network", { code: "network", path });
    return new BotApiError(e, { path });
  }
  if (isObject(e)) {
    const status = typeof e.status === "number" ? e.status : undefined;
    if (isNetworkLike(e)) return new BotApiError("network", { code: "network", status, path });
    const code = typeof e.code === "string" ? e.code : typeof e.error === "string" ? e.error : undefined;
    return new BotApiError(typeof e.message === "string" ? e.message : errorText(e), {
      status,
      code,
      loginUrl: typeof e.loginUrl === "string" ? e.loginUrl : undefined,
      actions: stringList(e.actions),
      allowed: e.allowed,
      retryAfter: e.retryAfter,
      messageZh: typeof e.messageZh === "string" ? e.messageZh : undefined,
      holder: e.holder,
      path: typeof e.path === "string" && e.path ? e.path : path,
    });
  }
  return new BotApiError(plainText(e), { path });
}

/** The first rule that applies decides the remedy. */
export function remedyOf(e: BotApiErrorFields): Remedy {
  const actions = e.actions ?? [];
  const status = e.status;
  if (actions.includes("switch_model") || e.code === "official_models_only") return "switch_model";
  if (actions.includes("upgrade") || status === 402 || e.code === "quota") return "upgrade";
  if (actions.includes("login") || status === 401 || status === 403 || e.code === "unauthorized") return "login";
  if (
    actions.includes("retry") ||
    (status !== undefined && status >= 500) ||
    e.code === "network" ||
    status === 429
  ) {
    return "retry";
  }
  return "dismiss";
}

export type PresentLang = Lang;

export function presentLang(locale: string | undefined): PresentLang {
  return langOf(locale);
}

export interface ErrorPresentation {
  title: string;
  body: string;
  action: Remedy;
  actionLabel: string;
  code?: string;
  loginUrl?: string;
  upgradeUrl: string;
}

function usable(message: string | undefined): string {
  if (!message || message === "[object Object]" || message === "network") return "";
  return message;
}

export function presentError(error: unknown, locale?: string): ErrorPresentation {
  const lang = presentLang(locale);
  const texts = coreTexts(lang).errors;
  const e = normalizeError(error);
  if (e.code === "aborted") {
    return {
      title: texts.stopped,
      body: "",
      action: "dismiss",
      actionLabel: texts.remedies.dismiss.action,
      code: "aborted",
      loginUrl: e.loginUrl,
      upgradeUrl: `${serviceWebOrigin()}/pricing`,
    };
  }
  const action = remedyOf(e);
  const { title, action: actionLabel } = texts.remedies[action];
  let body: string;
  if (e.code === "network") {
    body = texts.networkBody;
  } else {
    const preferred = lang === "zh" ? usable(e.messageZh) || usable(e.message) : usable(e.message);
    body = preferred || texts.tryAgain;
  }
  return { title, body, action, actionLabel, code: e.code, loginUrl: e.loginUrl, upgradeUrl: `${serviceWebOrigin()}/pricing` };
}
