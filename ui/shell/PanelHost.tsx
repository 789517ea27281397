// The open panels, each loaded on first use from its own chunk.
import { Suspense, lazy, useState, type ComponentType } from "react";
import type { WorkspaceSession } from "../core/session/types";
import { PANEL_LOADERS, type PanelKind, type PanelProps } from "./panels";
import type { OpenPanels } from "./useShellFlags";

interface Props {
  session: WorkspaceSession;
  panels: OpenPanels;
  selectedId: string;
  onClose: (kind: PanelKind) => void;
  onSelect: (id: string) => void;
}

export function PanelHost({ session, panels, selectedId, onClose, onSelect }: Props) {
  // One lazy component per kind for this workspace's lifetime, so reopening a
  // panel does not load or mount a new component type.
  const [cache] = useState(() => new Map<PanelKind, ComponentType<PanelProps>>());
  const component = (kind: PanelKind) => {
    const loader = PANEL_LOADERS[kind];
    if (!loader) return null;
    let c = cache.get(kind);
    if (!c) {
      c = lazy(loader);
      cache.set(kind, c);
    }
    return c;
  };
  return (
    <>
      {(Object.keys(panels) as PanelKind[]).map((kind) => {
        const Panel = component(kind);
        if (!Panel) return null;
        return (
          <Suspense key={kind} fallback={null}>
            <Panel
              session={session}
              arg={panels[kind]}
              selectedId={selectedId}
              onClose={() => onClose(kind)}
              onSelect={onSelect}
            />
          </Suspense>
        );
      })}
    </>
  );
}
