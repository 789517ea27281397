import { useEffect, useRef } from "react";

export interface ShortcutHandlers {
  togglePalette: () => void;
  newThread: () => void;
  focusComposer: () => void;
  /** Escape while the palette and the shortcuts sheet are closed. */
  escape: () => void;
  stopAll: () => void;
  selectNth: (n: number) => void;
  openShortcuts: () => void;
  /** Palette or shortcuts sheet open (Escape then belongs to them). */
  overlayOpen: () => boolean;
}

export function isMac(): boolean {
  return /Mac|iPhone|iPad/.test(navigator.platform || navigator.userAgent);
}

/** In a text field: the focus is in an input, a text area or editable content. */
export function inTextField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.closest !== "function") return false;
  if (el.isContentEditable) return true;
  return !!el.closest(
    "input, textarea, [contenteditable=''], [contenteditable='true']",
  );
}

/** The one window listener for the global shortcuts. */
export function useGlobalShortcuts(handlers: ShortcutHandlers): void {
  const h = useRef(handlers);
  h.current = handlers;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      const mod = isMac() ? e.metaKey : e.ctrlKey;
      const text = inTextField(e.target);
      const key = e.key;
      if (mod && !e.altKey && key.toLowerCase() === "k") {
        e.preventDefault();
        h.current.togglePalette();
        return;
      }
      if (mod && !e.altKey && key.toLowerCase() === "n" && !text) {
        e.preventDefault();
        h.current.newThread();
        return;
      }
      if (mod && !e.altKey && key === "/") {
        e.preventDefault();
        h.current.focusComposer();
        return;
      }
      if (mod && e.shiftKey && key === "Backspace") {
        e.preventDefault();
        h.current.stopAll();
        return;
      }
      if (mod && !e.altKey && !e.shiftKey && /^[1-9]$/.test(key) && !text) {
        e.preventDefault();
        h.current.selectNth(Number(key));
        return;
      }
      if (key === "Escape" && !h.current.overlayOpen()) {
        h.current.escape();
        return;
      }
      if (key === "?" && !text && !e.metaKey && !e.ctrlKey && !e.altKey) {
        e.preventDefault();
        h.current.openShortcuts();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}

/** Events the shell raises for the conversation column (it owns threads, replies and the composer). */
export const SHELL_EVENTS = {
  newThread: "morvex-bot:new-thread",
  stopReply: "morvex-bot:stop-reply",
  closeFullscreen: "morvex-bot:close-computer",
} as const;

/** Focus the composer's text area with the caret at the end. */
export function focusComposer(): boolean {
  const area = document.querySelector<HTMLTextAreaElement>(
    ".cb-composer textarea, [data-composer-input]",
  );
  if (!area) return false;
  area.focus();
  const end = area.value?.length ?? 0;
  try {
    area.setSelectionRange(end, end);
  } catch {
    /* not a text control */
  }
  return true;
}
