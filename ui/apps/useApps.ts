// What the Apps dialog reads (the plugin list of the session, the instructions map and
// the catalogue information) and the one-card-at-a-time connect and disconnect.
import { useCallback, useMemo, useRef, useState } from "react";
import type { Plugin } from "../core/api/generated/contract";
import { opKey, useOp, useQueryClient } from "../core/query";
import type { WorkspaceSession } from "../core/session/types";
import { appsTexts } from "../i18n/apps";
import { buildCards, connectOutcome, connectPlan, type Card, type OAuthKeys } from "./logic";

function messageOf(e: unknown): string {
  if (e && typeof e === "object" && "message" in e && typeof (e as { message: unknown }).message === "string") {
    return (e as { message: string }).message;
  }
  return String(e);
}

export function useApps(session: WorkspaceSession) {
  const { client, lang, data, actions } = session;
  const t = useMemo(() => appsTexts(lang), [lang]);
  const qc = useQueryClient();
  const instructions = useOp("connectorInstructions", async (signal) => (await client.connectorInstructions({}, { signal })).instructions ?? {}, []);
  // A failed catalogue load leaves no information (the snapshot stays in use).
  const catalog = useOp("connectorCatalog", async (signal) => {
    try {
      return (await client.connectorCatalog({}, { signal })).catalog ?? null;
    } catch {
      return null;
    }
  }, []);
  const [busyId, setBusyId] = useState<string | null>(null);
  const busy = useRef(false);
  const [secrets, setSecrets] = useState<Record<string, string>>({});

  const keys = data.oauthConfigured as OAuthKeys;
  const cards = useMemo(
    () => buildCards((data.plugins ?? []) as Plugin[], Boolean(catalog.data), keys),
    [data.plugins, catalog.data, keys],
  );

  const reloadPlugins = useCallback(async () => {
    try {
      const r = await client.plugins();
      actions.update((p) => ({
        plugins: Array.isArray(r?.plugins) ? r.plugins : p.plugins,
        oauthConfigured: r?.oauthConfigured ?? p.oauthConfigured,
      }));
    } catch {
      // the list stays as it was; the next reload tries again
    }
  }, [client, actions]);

  const reloadCatalog = useCallback(() => void qc.invalidateQueries({ queryKey: opKey("connectorCatalog") }), [qc]);

  /** One card's button. A click while another card is busy is ignored. */
  const act = useCallback(
    async (card: Card) => {
      if (busy.current) return;
      const plan = connectPlan(card, secrets[card.id] ?? "", t);
      if (plan.kind === "none") return;
      if (plan.kind === "alert") return window.alert(plan.text);
      if (plan.kind === "navigate") return window.location.assign(plan.url);
      busy.current = true;
      setBusyId(card.id);
      try {
        if (plan.kind === "disconnect") {
          await client.disconnectPlugin(card.id);
          await reloadPlugins();
          return;
        }
        const outcome = connectOutcome(await client.connectPlugin(card.id, plan.body));
        if (outcome.kind === "oauth2") {
          const next = window.location.pathname || "/bot/";
          const r = await client.startOAuth2(outcome.provider, next);
          window.location.assign(r.authorizeUrl);
          return;
        }
        if (outcome.kind === "navigate") return window.location.assign(outcome.url);
        if (plan.clearSecret) setSecrets((s) => ({ ...s, [card.id]: "" }));
        await reloadPlugins();
      } catch (e) {
        window.alert(messageOf(e));
      } finally {
        busy.current = false;
        setBusyId(null);
      }
    },
    [client, secrets, t, reloadPlugins],
  );

  const saveInstructions = useCallback(
    async (key: string, text: string) => {
      const r = await client.setConnectorInstructions(key, text);
      qc.setQueryData(opKey("connectorInstructions"), r.all ?? {});
      return r.all ?? {};
    },
    [client, qc],
  );

  return {
    t,
    lang,
    client,
    cards,
    catalog: catalog.data ?? null,
    instructions: instructions.data ?? {},
    busyId,
    secrets,
    setSecret: (id: string, v: string) => setSecrets((s) => ({ ...s, [id]: v })),
    act,
    saveInstructions,
    reloadPlugins,
    reloadCatalog,
  };
}

export type AppsData = ReturnType<typeof useApps>;
