// The frame's own flags: sidebar collapsed (kept across restarts), computer pane,
// palette, the two sheets and the open panels.
import { useCallback, useState } from "react";
import { readStored, StorageKeys, writeStored } from "../core/storage";
import type { PanelKind } from "./panels";

export type OpenPanels = Partial<Record<PanelKind, string | undefined>>;

/** The pane starts open on windows at least this wide. */
export const PANE_OPEN_WIDTH = 1280;

export function useShellFlags() {
  const [collapsed, setCollapsed] = useState(
    () => readStored(StorageKeys.railCollapsed) === "1",
  );
  const [paneOpen, setPaneOpen] = useState(
    () => window.innerWidth >= PANE_OPEN_WIDTH,
  );
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  const [howtoOpen, setHowtoOpen] = useState(false);
  const [panels, setPanels] = useState<OpenPanels>({});

  const toggleCollapsed = useCallback(() => {
    setCollapsed((c) => {
      writeStored(StorageKeys.railCollapsed, c ? "0" : "1");
      return !c;
    });
  }, []);
  const openPanel = useCallback((kind: PanelKind, arg?: string) => {
    setPanels((p) => ({ ...p, [kind]: arg }));
  }, []);
  const closePanel = useCallback((kind: PanelKind) => {
    setPanels((p) => {
      const next = { ...p };
      delete next[kind];
      return next;
    });
  }, []);

  return {
    collapsed,
    toggleCollapsed,
    paneOpen,
    setPaneOpen,
    paletteOpen,
    setPaletteOpen,
    shortcutsOpen,
    setShortcutsOpen,
    howtoOpen,
    setHowtoOpen,
    panels,
    openPanel,
    closePanel,
  };
}

export type ShellFlags = ReturnType<typeof useShellFlags>;
