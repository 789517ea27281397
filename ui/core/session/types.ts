// The signed-in workspace as the session layer hands it to the shell.
// Owned by ui/core; refined as the session and bootstrap land.
export interface WorkspaceSession {
  readonly apiBase: string;
}
