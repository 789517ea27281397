// The roster row menu's actions. Every change goes to the service, then the
// lists are read again; a failure goes to the failure handler.
import { useCallback } from "react";
import type { StaffBot } from "../core/api/records";
import type { WorkspaceSession } from "../core/session/types";
import type { MenuItem } from "../kit/Menu";
import type { ShellApi } from "./api";
import { hasPanel, type PanelKind } from "./panels";
import { isRoomId } from "./roster";
import { rowItems, selectionAfterDelete } from "./rowMenu";
import type { ShellTexts } from "./text";

interface Deps {
  session: WorkspaceSession;
  api: ShellApi;
  t: ShellTexts;
  roster: StaffBot[];
  selectedId: string;
  select: (id: string) => void;
  openPanel: (kind: PanelKind, arg?: string) => void;
  /** Open a bot's computer (the pane and the full-window viewer). */
  openComputer?: (botId: string) => void;
  refreshRoster: () => Promise<unknown>;
}

export function useRowMenu(d: Deps): (bot: StaffBot) => MenuItem[] {
  const { session, api, t, roster, selectedId, select, openPanel, openComputer, refreshRoster } = d;
  const { actions } = session;
  const owner = session.data.viewerRole === "owner";

  const run = useCallback(
    async (work: () => Promise<unknown>) => {
      try {
        await work();
        await refreshRoster();
      } catch (e) {
        actions.reportFailure(e);
      }
    },
    [actions, refreshRoster],
  );

  return useCallback(
    (bot: StaffBot): MenuItem[] => {
      const effects: Record<string, Omit<MenuItem, "key">> = {
        pin: {
          label: bot.pinned ? t.row.unpin : t.row.pin,
          onSelect: () => void run(() => api.updateBot(bot.id, { pinned: !bot.pinned })),
        },
        unread: {
          label: bot.unread ? t.row.markRead : t.row.markUnread,
          onSelect: () => void run(() => api.updateBot(bot.id, { unread: !bot.unread })),
        },
        duplicate: {
          label: t.row.duplicate,
          onSelect: () =>
            void run(async () => {
              const copy = await api.duplicateBot(bot.id);
              await refreshRoster();
              if (copy?.id) actions.update({ selectedId: copy.id });
            }),
        },
        copy: {
          label: t.row.copyId,
          onSelect: () => {
            navigator.clipboard
              ?.writeText(bot.id)
              .then(() => actions.setNotice(t.row.copied), actions.reportFailure);
          },
        },
        edit: {
          label: t.row.edit,
          onSelect: () => {
            if (bot.id !== selectedId) select(bot.id);
            openPanel("EditBotModal", bot.id);
          },
        },
        computer: {
          label: t.pane.open,
          onSelect: () => {
            if (bot.id !== selectedId) select(bot.id);
            openComputer?.(bot.id);
          },
        },
        hide: {
          label: bot.hidden ? t.labels.show : t.labels.hide,
          onSelect: () => void run(() => api.updateBot(bot.id, { hidden: !bot.hidden })),
        },
        delete: {
          label: t.row.delete,
          confirm: t.row.deleteConfirm,
          danger: true,
          onSelect: () =>
            void run(async () => {
              await api.deleteBot(bot.id);
              const next = selectionAfterDelete(roster, bot.id, selectedId);
              actions.update((prev) => ({
                selectedId: next,
                bots: prev.bots.filter((b) => b.id !== bot.id),
                rooms: isRoomId(bot.id)
                  ? prev.rooms.filter((r) => r.id !== bot.id)
                  : prev.rooms,
              }));
            }),
        },
      };
      return rowItems(bot, {
        owner,
        canEdit: hasPanel("EditBotModal"),
        canOpenComputer: !!openComputer && hasPanel("ComputerFullscreen"),
      }).map(
        (key) => ({ key, ...effects[key] }),
      );
    },
    [t, owner, run, api, refreshRoster, actions, selectedId, select, openPanel, openComputer, roster],
  );
}
