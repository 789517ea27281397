import type { WorkspaceSession } from "../core/session/types";

// The workspace: status bar, sidebar, conversation column and computer pane.
export function Workspace({ session }: { session: WorkspaceSession }) {
  return (
    <main className="cb-workspace" data-api-base={session.apiBase}>
      <h1>Morvex Bot</h1>
    </main>
  );
}
