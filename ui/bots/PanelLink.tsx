// A button in a bot dialog that leads to another workspace panel: shown only while that
// panel is registered, it closes the dialog and asks the workspace to open the panel.
import type { ReactNode } from "react";
import { useEventBus } from "../core/events";
import { hasPanel, type PanelKind } from "../shell/panels";

interface Props {
  panel: PanelKind;
  arg?: string;
  onClose(): void;
  className?: string;
  children: ReactNode;
}

export function PanelLink({ panel, arg, onClose, className = "ds-btn ds-btn--ghost", children }: Props) {
  const bus = useEventBus();
  if (!hasPanel(panel)) return null;
  return (
    <button
      type="button"
      className={className}
      onClick={() => {
        onClose();
        bus.emit("openPanel", { name: panel, args: arg ? { arg } : undefined });
      }}
    >
      {children}
    </button>
  );
}
