// The entries of the header's "More actions" panel that lead elsewhere: runs, the bot's
// extra links, "Stop all (n)" of its background tasks, apps, team, skills, saved fields
// and "Edit bot"; the workspace adds its own (the computer's buttons) after apps. An
// entry whose panel is not registered is not shown.
// Drawn only while the panel is open, so the task count is read only then.
import type { ReactNode } from "react";
import { useOp } from "../core/query";
import type { WorkspaceState } from "../core/workspace/context";
import type { ConversationApi } from "./api";
import type { ConversationTexts } from "./texts";
import type { RosterEntry } from "./types";
import { pickZh } from "./texts";
import { filterUrl } from "./logic/urlFilter";

interface Link {
  label?: string;
  labelZh?: string;
  url: string;
}

/** The bot's extra links (kept on the bot or in its settings). */
function extraLinksOf(bot: RosterEntry): Link[] {
  const b = bot as RosterEntry & { extraLinks?: Link[]; settings?: { extraLinks?: Link[] } };
  const list = b.extraLinks ?? b.settings?.extraLinks ?? [];
  return Array.isArray(list) ? list.filter((l) => typeof l?.url === "string") : [];
}

interface Props {
  api: ConversationApi;
  ws: WorkspaceState | null;
  botId: string;
  bot: RosterEntry;
  owner: boolean;
  lang: string;
  t: ConversationTexts;
  close(): void;
  /** Stops the running reply before the background tasks. */
  stopReply(): void;
  reportFailure(e: unknown): void;
  /** The workspace's own entries, after apps. */
  more?: ReactNode;
}

const ACTIVE = new Set(["queued", "running"]);

export function HeaderMore(p: Props) {
  const t = p.t.moreEntries;
  const { ws, botId, api } = p;
  const workers = useOp(
    "listWorkers",
    async () => (await api.listWorkers!(botId)).workers ?? [],
    [botId],
    { enabled: !!api.listWorkers },
  );
  const active = (workers.data ?? []).filter((w) => ACTIVE.has(w.status ?? "")).length;
  const panel = (name: string, label: string, arg?: string, title?: string) =>
    ws?.hasPanel(name) ? (
      <button
        key={name}
        type="button"
        className="cb-btn"
        title={title}
        onClick={() => {
          p.close();
          ws.openPanel(name, arg);
        }}
      >
        {label}
      </button>
    ) : null;
  const links = extraLinksOf(p.bot)
    .map((l) => ({ ...l, href: filterUrl(l.url) }))
    .filter((l) => /^https?:/i.test(l.href));

  return (
    <>
      {panel("RunsPanel", t.runs, botId, t.runsTitle)}
      {links.map((l, i) => (
        <a key={i} className="cb-btn" href={l.href} target="_blank" rel="noopener noreferrer nofollow" onClick={p.close}>
          {pickZh(p.lang, l.label, l.labelZh) || l.href}
        </a>
      ))}
      {active > 0 && api.stopAllWorkers && (
        <button
          type="button"
          className="cb-btn"
          title={t.stopAllTitle}
          onClick={() => {
            p.close();
            p.stopReply();
            api.stopAllWorkers!().then(() => workers.refetch(), p.reportFailure);
          }}
        >
          {t.stopAll(active)}
        </button>
      )}
      {panel("PluginsModal", t.apps)}
      {p.more}
      {panel("TeamPanel", t.team)}
      {panel("SkillsModal", t.skills)}
      {panel("SavedFieldsModal", t.savedFields)}
      {p.owner && panel("EditBotModal", t.editBot, botId)}
    </>
  );
}
