// Pieces every oversight screen uses: its texts and calls, the status badge.
import { useCallback, useMemo } from "react";
import { normalizeError, presentError } from "../core/api/errors";
import { useEventBus } from "../core/events";
import type { Lang } from "../i18n";
import { opKey, useQueryClient } from "../core/query";
import type { WorkspaceSession } from "../core/session/types";
import { oversightTexts } from "../i18n/oversight";
import type { Tone } from "./logic/labels";
import "./oversight.css";

export function Badge({ label, tone }: { label: string; tone: Tone }) {
  return (
    <span className="ov-badge" data-tone={tone}>
      {label}
    </span>
  );
}

/** The session pieces an oversight screen needs, and the reloads it triggers. */
export function useOversight(session: WorkspaceSession) {
  const qc = useQueryClient();
  const bus = useEventBus();
  const { lang, client, actions } = session;
  const t = useMemo(() => oversightTexts(lang), [lang]);
  const zone = session.data.user?.timezone ?? null;
  /** Read a bot's detail again: the routines block here and the conversation. */
  const reloadBot = useCallback(
    (botId: string) => {
      void qc.invalidateQueries({ queryKey: opKey("botDetail", [botId]) });
      bus.emit("reloadConversation", { botId });
    },
    [qc, bus],
  );
  const invalidate = useCallback((name: string) => void qc.invalidateQueries({ queryKey: opKey(name) }), [qc]);
  return { t, lang, client, zone, actions, reloadBot, invalidate, qc };
}

/** A roster bot's name in the interface language (Chinese name in Chinese). */
export function botName(
  roster: readonly { id: string; name?: string; nameZh?: string }[],
  id: string | undefined,
  lang: string,
): string | null {
  const b = roster.find((x) => x.id === id);
  if (!b) return null;
  return (lang === "zh" && b.nameZh ? b.nameZh : b.name) || b.id;
}

/** A failed call's own message (the Chinese one in Chinese), else the shared wording. */
export function errorText(error: unknown, lang: Lang): string {
  const e = normalizeError(error);
  const own = lang === "zh" && e.messageZh ? e.messageZh : e.message;
  if (own && own !== "network" && own !== "[object Object]") return own;
  const shown = presentError(error, lang);
  return shown.body || shown.title;
}
