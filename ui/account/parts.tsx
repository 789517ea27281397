// Pieces the account, usage and team panels share: their texts and a failure's words.
import { useEffect, useMemo, useState } from "react";
import { normalizeError, presentError } from "../core/api/errors";
import type { WorkspaceSession } from "../core/session/types";
import { accountTexts } from "../i18n/account";
import { localeOf } from "./logic";
import "./account.css";

export function useAccountTexts(session: WorkspaceSession) {
  const { lang } = session;
  const t = useMemo(() => accountTexts(lang), [lang]);
  return { t, lang, locale: localeOf(lang) };
}

/** A failed call's own message (the Chinese one in Chinese), else the shared wording. */
export function failureText(error: unknown, lang: WorkspaceSession["lang"]): string {
  const e = normalizeError(error);
  const own = lang === "zh" && e.messageZh ? e.messageZh : e.message;
  if (own && own !== "network" && own !== "[object Object]") return own;
  const shown = presentError(error, lang);
  return shown.body || shown.title;
}

/** The current moment, refreshed every `everyMs`. */
export function useNow(everyMs: number): Date {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const id = window.setInterval(() => setNow(new Date()), everyMs);
    return () => window.clearInterval(id);
  }, [everyMs]);
  return now;
}
