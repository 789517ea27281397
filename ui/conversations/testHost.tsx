// A session, query cache and event bus around a conversation drawn alone (unit tests
// and the timeline benchmark's page).

import { useState, type ReactNode } from "react";
import { createQueryClient, QueryClientProvider } from "../core/query";
import { EventBus, EventBusContext } from "../core/events";
import { SessionContext } from "../core/session/context";
import { emptySessionData } from "../core/session/defaults";
import type {
  SessionActions,
  SessionData,
  WorkspaceSession,
} from "../core/session/types";
import type { StaffBot } from "../core/api/records";

export function TestHost({
  bots,
  lang = "en",
  data: extra,
  actions: own,
  failures,
  bus,
  children,
}: {
  bots: StaffBot[];
  lang?: "en" | "zh";
  /** Session lists beyond the bots (user name, skills, models…). */
  data?: Partial<SessionData>;
  /** Replaces the session's handlers (notice, page error…). */
  actions?: Partial<SessionActions>;
  /** Collects what the session's failure handler is given. */
  failures?: unknown[];
  bus?: EventBus;
  children: ReactNode;
}) {
  const [client] = useState(createQueryClient);
  const [ownBus] = useState(() => bus ?? new EventBus());
  const [data, setData] = useState(() => ({
    ...emptySessionData(),
    ...extra,
    bots,
  }));
  const session = {
    apiBase: "",
    lang,
    locale: lang === "zh" ? "zh-CN" : "en-US",
    desktopRuntime: false,
    data,
    actions: {
      reportFailure: (e: unknown) => {
        if (failures) failures.push(e);
        else throw e;
      },
      setNotice: () => undefined,
      setPageError: () => undefined,
      dismissErrorDeck: () => undefined,
      update: (p: unknown) =>
        setData((prev) => ({
          ...prev,
          ...(typeof p === "function" ? p(prev) : p),
        })),
      ...own,
    },
  } as unknown as WorkspaceSession;
  return (
    <QueryClientProvider client={client}>
      <EventBusContext.Provider value={ownBus}>
        <SessionContext.Provider value={session}>{children}</SessionContext.Provider>
      </EventBusContext.Provider>
    </QueryClientProvider>
  );
}
