// The conversation column: message hits of the sidebar search, then the
// selected conversation (or the empty state with no roster).
import { Suspense, lazy, useMemo } from "react";
import type { StaffBot } from "../core/api/records";
import type { WorkspaceSession } from "../core/session/types";
import { StatusBlock } from "../kit/StatusBlock";
import { ConversationView } from "../conversations/ConversationView";
import { conversationApi } from "../conversations/clientApi";
import type { ConversationSlots } from "../conversations/slots";
import { renderCard } from "../cards/render";
import { ConsentDock } from "../cards/ConsentDock";
import { useLocalComputer } from "../cards/LocalRequestCard";
import { ComputerHeaderButton } from "../computer/HeaderButtons";
import type { SearchHit } from "./api";
import { displayName, isCoordinator, isRoomId } from "./roster";
import { fill, type ShellTexts } from "./text";

/** Workers, coding jobs and the coordinator's goals, above the timeline. */
const WorkStrips = lazy(() => import("../oversight/work/WorkStrips"));

interface Props {
  session: WorkspaceSession;
  t: ShellTexts;
  selected: StaffBot | null;
  hits: SearchHit[];
  select: (hit: SearchHit) => void;
}

export function ConversationColumn(p: Props) {
  const { session, t, selected } = p;
  const { lang } = session;
  const conversationCalls = useMemo(() => conversationApi(session.client), [session.client]);
  const local = useLocalComputer(lang, session.desktopRuntime);
  const workBot = selected && !isRoomId(selected.id) ? selected.id : "";
  const coordinator = !!selected && isCoordinator(selected);
  const workName = selected ? displayName(selected, lang) : "";
  const slots: ConversationSlots = useMemo(
    () => ({
      renderCard,
      dock: (approvals, env) => <ConsentDock approvals={approvals} env={env} />,
      top: (send) => (
        <>
          {workBot && (
            <Suspense fallback={null}>
              <WorkStrips session={session} botId={workBot} coordinator={coordinator} />
            </Suspense>
          )}
          {local.card(send)}
        </>
      ),
      detectLocalRequest: local.detect,
      onLocalRequest: local.offer,
      headerActions: workBot
        ? (close) => <ComputerHeaderButton session={session} botId={workBot} botName={workName} close={close} />
        : undefined,
    }),
    [local, session, workBot, workName, coordinator],
  );
  // Hits are labelled with the bot's (or room's) name in the interface language.
  const hitBotName = (hit: SearchHit) => {
    const entry = [...session.data.bots, ...session.data.rooms].find((b) => b.id === hit.botId);
    return entry ? displayName(entry, lang) : hit.botId;
  };

  return (
    <main className="cb-main" aria-label={selected ? displayName(selected, lang) : t.roster.empty}>
      {p.hits.length > 0 && (
        <section className="cb-search-hits" aria-label={fill(t.sidebar.matching, { n: p.hits.length })}>
          <div className="cb-search-hits__title">{fill(t.sidebar.matching, { n: p.hits.length })}</div>
          {p.hits.slice(0, 6).map((hit, i) => (
            <button key={hit.id ?? i} type="button" className="cb-search-hit" onClick={() => p.select(hit)}>
              <span className="cb-search-hit__bot">{hitBotName(hit)}</span> {hit.text}
            </button>
          ))}
        </section>
      )}
          {selected ? (
            <ConversationView api={conversationCalls} botId={selected.id} slots={slots} />
          ) : (
            <StatusBlock kind="empty" t={t} title={t.roster.empty} />
          )}
    </main>
  );
}
