import { useEffect, type RefObject } from "react";

/** Close a popover on Escape or on a pointer press outside the given elements. */
export function usePopover(
  open: boolean,
  close: () => void,
  inside: RefObject<HTMLElement | null>[],
): void {
  useEffect(() => {
    if (!open) return undefined;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        close();
      }
    };
    const onDown = (e: PointerEvent) => {
      const target = e.target as Node | null;
      if (inside.some((r) => r.current && target && r.current.contains(target)))
        return;
      close();
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("pointerdown", onDown, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("pointerdown", onDown, true);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, close]);
}
