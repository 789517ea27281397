// The command palette's items: the actions whose panels exist, the roster, the
// plugins; message hits are added by the palette as they arrive.
import { useCallback, useEffect, useMemo, useRef } from "react";
import type { StaffBot } from "../core/api/records";
import type { WorkspaceSession } from "../core/session/types";
import type { SearchHit } from "./api";
import { ACTION_IDS, type ActionId, type PaletteItem } from "./palette";
import { hasPanel, type PanelKind } from "./panels";
import { displayName, displayRole } from "./roster";
import { fill, type ShellTexts } from "./text";

interface Deps {
  session: WorkspaceSession;
  t: ShellTexts;
  roster: StaffBot[];
  selectedId: string;
  select: (id: string) => void;
  showHit: (hit: SearchHit) => void;
  openPanel: (kind: PanelKind, arg?: string) => void;
  stopAll: () => void;
  openComputer: () => void;
  openHowto: () => void;
  openShortcuts: () => void;
  /** The selected bot's routines (picking one starts it). */
  routines?: { id: string; title: string; subtitle: string; run: () => void }[];
}

const NO_ROUTINES: NonNullable<Deps["routines"]> = [];
const THEME_CYCLE = ["system", "light", "dark"] as const;

/** What each action does; undefined leaves the action out (its panel is missing). */
export function actionEffects(d: Deps): Record<ActionId, (() => void) | undefined> {
  const { selectedId, openPanel, session } = d;
  const account = (tab: string) =>
    hasPanel("AccountPanel") ? () => openPanel("AccountPanel", tab) : undefined;
  const panel = (kind: PanelKind, needsSelection = false) =>
    hasPanel(kind) && (!needsSelection || selectedId)
      ? () => openPanel(kind, selectedId)
      : undefined;
  return {
    "act-stop-all": d.stopAll,
    "act-account": account("profile"),
    "act-devices": account("devices"),
    "act-usage": account("usage"),
    "act-signout": () => void session.actions.signOut(),
    "act-plugins": panel("PluginsModal"),
    "act-skills": panel("SkillsModal"),
    "act-theme": () => session.actions.cycleTheme(),
    "act-team": panel("TeamPanel"),
    "act-playbooks": panel("PlaybookGallery"),
    "act-approvals": panel("ApprovalsPanel"),
    "act-approval-rules": panel("ApprovalRulesPanel"),
    "act-tasks": panel("TasksPanel", true),
    "act-pages": panel("PagesSurface"),
    "act-vault": panel("VaultSurface"),
    "act-meetings": panel("MeetingsSurface", true),
    "act-allow-rules": panel("ProposalsSurface", true),
    "act-audit": panel("AuditPanel"),
    "act-journal": account("journal") ?? panel("TaskJournalPanel"),
    "act-mail": panel("MailPanel"),
    "act-templates": panel("TemplateExchangeSurface"),
    "act-runs": panel("RunsPanel"),
    "act-computer": d.openComputer,
    "act-howto": d.openHowto,
    "act-shortcuts": d.openShortcuts,
  };
}

export function usePaletteItems(d: Deps) {
  const { session, t, roster, showHit } = d;
  const { lang } = session;
  const pref = session.themePreference;
  const mail = session.data.user?.email ?? "";
  const plugins = session.data.plugins;

  // The items' effects always run the latest callbacks; the list itself changes
  // only with what it shows, so the highlight stays where the user put it.
  const latest = useRef(d);
  useEffect(() => {
    latest.current = d;
  });
  const selectedId = d.selectedId;
  const routinesHere = d.routines ?? NO_ROUTINES;

  const items = useMemo((): PaletteItem[] => {
    const out: PaletteItem[] = [];
    const live = (id: ActionId) => () => actionEffects(latest.current)[id]?.();
    const runs = actionEffects(latest.current);
    const next = THEME_CYCLE[(THEME_CYCLE.indexOf(pref) + 1) % THEME_CYCLE.length];
    for (const id of ACTION_IDS) {
      if (!runs[id]) continue;
      const run = live(id);
      const { title, sub } = t.actions[id];
      const subtitle =
        id === "act-theme"
          ? `${t.themeLabels[pref]} → ${t.themeLabels[next]}`
          : fill(sub, { address: mail });
      out.push({ id, kind: "action", title, subtitle, run });
    }
    for (const b of roster)
      out.push({
        id: b.id,
        kind: "bot",
        title: displayName(b, lang),
        subtitle: displayRole(b, lang),
        run: () => latest.current.select(b.id),
      });
    for (const r of routinesHere) out.push({ ...r, kind: "routine" });
    if (hasPanel("PluginsModal")) {
      for (const p of plugins as Record<string, unknown>[]) {
        const id = String(p?.id ?? "");
        if (!id) continue;
        out.push({
          id,
          kind: "plugin",
          title: String(p.name ?? id),
          subtitle: String(p.description ?? ""),
          run: () => latest.current.openPanel("PluginsModal", id),
        });
      }
    }
    return out;
    // selectedId decides which actions are offered (those that need a conversation).
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [t, pref, mail, roster, lang, plugins, selectedId, routinesHere]);

  const messageItem = useCallback(
    (hit: SearchHit, i: number): PaletteItem => ({
      id: hit.id ?? `hit-${i}`,
      kind: "message",
      title: (hit.text ?? "").slice(0, 80),
      // The bot's name in the interface language, not its id.
      subtitle: (() => {
        const bot = roster.find((b) => b.id === hit.botId);
        return bot ? displayName(bot, lang) : hit.botId;
      })(),
      run: () => showHit(hit),
    }),
    [showHit, roster, lang],
  );

  return { items, messageItem };
}
