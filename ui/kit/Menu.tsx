import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";
import { usePopover } from "./usePopover";

export interface MenuItem {
  key: string;
  label: ReactNode;
  danger?: boolean;
  /** Label shown after a first press; the item acts only on the second press. */
  confirm?: ReactNode;
  onSelect: () => void;
}

export interface MenuProps {
  label: string;
  at: { x: number; y: number };
  items: MenuItem[];
  onClose: () => void;
  /** Elements that count as inside (the button that opened the menu). */
  anchor?: React.RefObject<HTMLElement | null>;
  /** Open upwards from `at` (menus anchored at the bottom of the window). */
  above?: boolean;
}

/** A small popover menu; Escape or a press outside closes it. */
export function Menu({ label, at, items, onClose, anchor, above }: MenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState(at);
  // The key of an item waiting for its confirming press.
  const [armed, setArmed] = useState<string | null>(null);
  usePopover(true, onClose, anchor ? [ref, anchor] : [ref]);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    const x = Math.max(8, Math.min(at.x, window.innerWidth - r.width - 8));
    const wantY = above ? at.y - r.height : at.y;
    const y = Math.max(8, Math.min(wantY, window.innerHeight - r.height - 8));
    setPos({ x, y });
  }, [at.x, at.y, above]);

  useEffect(() => {
    // Keyboard users land on the first item and go back where they were on close.
    const before = document.activeElement as HTMLElement | null;
    const menu = ref.current;
    menu?.querySelector<HTMLElement>("[role=menuitem]")?.focus();
    return () => {
      const now = document.activeElement;
      const focusLost = !now || now === document.body || !!menu?.contains(now);
      if (focusLost && before?.isConnected) before.focus();
    };
  }, []);

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    const all = Array.from(
      ref.current?.querySelectorAll<HTMLElement>("[role=menuitem]") ?? [],
    );
    const i = all.indexOf(document.activeElement as HTMLElement);
    const next =
      (i + (e.key === "ArrowDown" ? 1 : -1) + all.length) % all.length;
    all[next]?.focus();
  };

  return createPortal(
    <div
      ref={ref}
      className="cb-menu"
      role="menu"
      aria-label={label}
      style={{ left: pos.x, top: pos.y }}
      onKeyDown={onKeyDown}
    >
      {items.map((it) => (
        <button
          key={it.key}
          type="button"
          role="menuitem"
          className="cb-menu__item"
          data-danger={it.danger ? "true" : undefined}
          data-armed={armed === it.key ? "true" : undefined}
          onClick={() => {
            if (it.confirm !== undefined && armed !== it.key) {
              setArmed(it.key);
              return;
            }
            onClose();
            it.onSelect();
          }}
        >
          {armed === it.key ? it.confirm : it.label}
        </button>
      ))}
    </div>,
    document.body,
  );
}
