// The composer wired to the conversation's draft (text, quote, attachments), its turn,
// and the "/" and "@" menus (a pick may set the work mode or the skill).

import type { ReactNode } from "react";
import type { Draft, DraftChange } from "./logic/drafts";
import type { ConversationTexts } from "./texts";
import type { Host } from "./useHost";
import type { ComposerChoices } from "./useComposerChoices";
import { useMenus } from "./useRows";
import type { useTurnActions } from "./useTurnActions";
import { Composer } from "./Composer";

interface Props {
  draft: Draft;
  changeDraft(change: DraftChange): void;
  placeholder: string;
  running: boolean;
  actions: ReturnType<typeof useTurnActions>;
  host: Host;
  botId: string;
  routines?: { id: string; title?: string }[];
  choices: ComposerChoices;
  notice: string | null;
  voice?: { button: ReactNode; hint: ReactNode };
  lang: string;
  t: ConversationTexts;
}

export function ColumnComposer({
  draft,
  changeDraft,
  actions,
  host,
  choices,
  ...p
}: Props) {
  const menus = useMenus({
    skills: host.skills,
    roster: host.roster,
    botId: p.botId,
    routines: p.routines,
    plugins: host.plugins,
    setMode: choices.setMode,
    setSkillId: choices.setSkillId,
  });
  return (
    <Composer
      value={draft.input}
      onChange={(input) => changeDraft({ input })}
      placeholder={p.placeholder}
      running={p.running}
      quote={draft.quote}
      onClearQuote={() => changeDraft({ quote: null })}
      attachments={draft.pending}
      onRemoveAttachment={(id) =>
        changeDraft((d) => ({ pending: d.pending.filter((a) => a.id !== id) }))
      }
      onFiles={(files) => void actions.uploadFiles(files)}
      onSubmit={() => actions.submit()}
      onStop={actions.stop}
      commandItems={menus.commands}
      mentionItems={menus.mentions}
      onPickEffect={menus.pick}
      notice={p.notice}
      voice={p.voice?.button}
      voiceHint={p.voice?.hint}
      lang={p.lang}
      t={p.t}
    />
  );
}
