import type { ReactNode } from "react";
import type { ShellTexts } from "./text";
import { StatusBlock } from "../kit/StatusBlock";

export interface ComputerPaneProps {
  t: ShellTexts;
  onClose: () => void;
  /** The selected bot's details (its routines), under the computer. */
  details?: ReactNode;
  /** Shown instead of the computer (a room has none: its organisation chart). */
  instead?: ReactNode;
}

/** The right pane; until the bot has a computer it shows the empty state. */
export function ComputerPane({ t, onClose, details, instead }: ComputerPaneProps) {
  return (
    <>
      <button
        type="button"
        className="cb-pane-backdrop"
        aria-label={t.pane.close}
        onClick={onClose}
      />
      <aside className="cb-pane" aria-label={t.pane.title}>
        <div className="cb-pane__head">
          <h2>{t.pane.title}</h2>
          <button
            type="button"
            className="cb-icon-btn"
            aria-label={t.pane.hide}
            title={t.pane.hide}
            onClick={onClose}
          >
            ×
          </button>
        </div>
        <div className="cb-pane__body">
          {instead ?? (
            <>
          <StatusBlock
            kind="empty"
            t={t}
            picture="computer"
            title={t.pane.emptyTitle}
            detail={t.pane.emptyDetail}
          />
          {details}
            </>
          )}
        </div>
      </aside>
    </>
  );
}
