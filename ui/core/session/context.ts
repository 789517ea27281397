// The signed-in session as every view reads it: one context filled by the
// session root, so a component asks for what it needs instead of taking it
// through a chain of props.
import { createContext, useContext } from "react";
import type { WorkspaceSession } from "./types";

export const SessionContext = createContext<WorkspaceSession | null>(null);

/** The signed-in session. Throws outside the session root: a view that needs the
 * session and is drawn without one is a wiring fault, not a state to render. */
export function useSession(): WorkspaceSession {
  const s = useContext(SessionContext);
  if (!s) throw new Error("useSession: no session (render inside SessionRoot)");
  return s;
}

/** The session when there is one (a component that also renders alone in tests). */
export function useOptionalSession(): WorkspaceSession | null {
  return useContext(SessionContext);
}
