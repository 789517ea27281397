// The column's header wired to the conversation: the thread bar, the turn choices and
// the "More actions" entries (this column's own, then those the workspace adds).

import type { ReactNode } from "react";
import type { ConversationApi } from "./api";
import type { RosterEntry } from "./types";
import type { ConversationTexts } from "./texts";
import type { Host } from "./useHost";
import type { ComposerChoices } from "./useComposerChoices";
import type { useThreads } from "./useThreads";
import type { useTurnActions } from "./useTurnActions";
import { Header } from "./Header";
import { HeaderMore } from "./HeaderMore";
import { ThreadBar } from "./ThreadBar";

interface Props {
  api: ConversationApi;
  host: Host;
  botId: string;
  bot: RosterEntry;
  room: boolean;
  t: ConversationTexts;
  waiting: number;
  choices: ComposerChoices;
  threads: ReturnType<typeof useThreads>;
  actions: ReturnType<typeof useTurnActions>;
  moreActions?(close: () => void): ReactNode;
  status?: ReactNode;
}

export function ColumnHeader(p: Props) {
  const { api, host, botId, bot, t, choices, threads, actions } = p;
  return (
    <Header
      bot={bot}
      lang={host.lang}
      isRoom={p.room}
      t={t}
      pendingApprovals={p.waiting}
      onInvite={actions.invite}
      onOpenApprovals={host.openApprovals}
      threadBar={
        <ThreadBar
          threadId={host.threadId}
          threads={threads.threads}
          archived={threads.archived}
          unreadFor={host.unreadFor}
          ops={threads.ops}
          t={t}
        />
      }
      mode={choices.mode}
      onMode={choices.setMode}
      skills={host.skills}
      skillId={choices.skillId}
      onSkill={choices.setSkillId}
      chatModels={host.chatModels}
      model={choices.model}
      onModel={choices.setModel}
      owner={host.owner}
      onSaveAsPlay={() => void actions.saveAsPlay()}
      extraActions={(close) => (
        <>
          <HeaderMore
            api={api}
            ws={host.ws}
            botId={botId}
            bot={bot}
            owner={host.owner}
            lang={host.lang}
            t={t}
            close={close}
            stopReply={actions.stop}
            reportFailure={host.reportFailure}
            more={p.moreActions?.(close)}
          />
        </>
      )}
      status={p.status}
    />
  );
}
