// The computer's buttons in the chat header's "More actions" panel: "Open PC" and
// the pane switch, which is highlighted while the bot's computer is in use.
import type { WorkspaceSession } from "../core/session/types";
import { useOptionalWorkspace } from "../core/workspace/context";
import { paneButton } from "./rules";
import { useComputer } from "./useComputer";

interface Props {
  session: WorkspaceSession;
  botId: string;
  botName: string;
  /** Closes the panel the buttons sit in. */
  close(): void;
}

export function ComputerHeaderButton({ session, botId, botName, close }: Props) {
  const ws = useOptionalWorkspace();
  const { t, screen } = useComputer(session, botId);
  if (!ws) return null;
  const pane = paneButton(screen?.computerPhase, botName, t);
  return (
    <>
      <button
        type="button"
        className="cb-btn"
        onClick={() => {
          close();
          ws.openComputer();
        }}
      >
        {t.header.openPc}
      </button>
      <button
        type="button"
        className={pane.active ? "cb-btn is-active" : "cb-btn"}
        aria-label={pane.label}
        aria-pressed={ws.paneOpen}
        title={t.header.tip}
        onClick={() => {
          close();
          ws.togglePane();
        }}
      >
        {t.header.tip}
      </button>
    </>
  );
}
