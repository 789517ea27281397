import { useEffect, useMemo, useRef, useState } from "react";
import type { ShellTexts } from "./text";
import { Modal } from "../kit/Modal";
import { clampHighlight, filterItems, stepHighlight, type PaletteItem } from "./palette";
import type { SearchHit } from "./api";

function kindLabel(t: ShellTexts, kind: string): string {
  const key =
    `kind${kind[0].toUpperCase()}${kind.slice(1)}` as keyof ShellTexts["palette"];
  return (t.palette[key] as string | undefined) ?? kind;
}

export interface CommandPaletteProps {
  t: ShellTexts;
  /** Every item except message hits, in order. */
  items: PaletteItem[];
  search: (q: string) => Promise<SearchHit[]>;
  messageItem: (hit: SearchHit, index: number) => PaletteItem;
  onClose: () => void;
}

export function CommandPalette({
  t,
  items,
  search,
  messageItem,
  onClose,
}: CommandPaletteProps) {
  const [query, setQuery] = useState("");
  const [hits, setHits] = useState<SearchHit[]>([]);
  const [highlight, setHighlight] = useState<number | null>(0);
  const listRef = useRef<HTMLUListElement>(null);

  // Message search 200 ms after the last change of a non-empty query.
  useEffect(() => {
    const q = query.trim();
    if (!q) {
      setHits([]);
      return undefined;
    }
    let live = true;
    const timer = window.setTimeout(() => {
      search(q).then(
        (found) => {
          if (!live) return;
          setHits(found);
          setHighlight(0);
        },
        () => live && setHits([]),
      );
    }, 200);
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [query, search]);

  const shown = useMemo(
    () => filterItems([...items, ...hits.map(messageItem)], query),
    [items, hits, messageItem, query],
  );

  // A new query or a new search answer starts at the top (in their handlers); a
  // background refresh of the items keeps the user's place, clamped to the list.
  useEffect(() => {
    setHighlight((h) => clampHighlight(h, shown.length));
  }, [shown.length]);

  useEffect(() => {
    if (highlight === null) return;
    const row = listRef.current?.children[highlight] as HTMLElement | undefined;
    row?.scrollIntoView?.({ block: "nearest" });
  }, [highlight]);

  const pick = (item: PaletteItem | undefined) => {
    if (!item) return;
    setQuery("");
    onClose();
    item.run();
  };

  const onKeyDown = (e: React.KeyboardEvent) => {
    switch (e.key) {
      case "ArrowDown":
        e.preventDefault();
        setHighlight((h) => stepHighlight(h, 1, shown.length));
        break;
      case "ArrowUp":
        e.preventDefault();
        setHighlight((h) => stepHighlight(h, -1, shown.length));
        break;
      case "Home":
        if (shown.length) {
          e.preventDefault();
          setHighlight(0);
        }
        break;
      case "End":
        if (shown.length) {
          e.preventDefault();
          setHighlight(shown.length - 1);
        }
        break;
      case "Enter":
        e.preventDefault();
        if (highlight !== null) pick(shown[highlight]);
        break;
      default:
        break;
    }
  };

  const activeId =
    highlight !== null && shown[highlight] ? `cb-pal-${highlight}` : undefined;

  return (
    <Modal
      title={t.palette.label}
      onClose={onClose}
      bare
      hideTitle
      className="cb-palette"
    >
      <div className="cb-palette__search">
        <span className="cb-palette__glyph" aria-hidden="true">
          ⌕
        </span>
        <input
          className="cb-palette__input"
          type="text"
          role="combobox"
          aria-expanded="true"
          aria-controls="cb-palette-list"
          aria-activedescendant={activeId}
          aria-label={t.palette.label}
          placeholder={t.labels.jumpPlaceholder}
          value={query}
          autoComplete="off"
          spellCheck={false}
          onChange={(e) => {
            setQuery(e.target.value);
            setHighlight(0);
          }}
          onKeyDown={onKeyDown}
        />
      </div>
      {shown.length === 0 ? (
        <p className="cb-palette__empty" role="status">
          {t.palette.empty}
        </p>
      ) : (
        <ul
          className="cb-palette__list"
          id="cb-palette-list"
          role="listbox"
          aria-label={t.palette.results}
          ref={listRef}
        >
          {shown.map((item, i) => (
            <li
              key={`${item.kind}:${item.id}:${i}`}
              id={`cb-pal-${i}`}
              role="option"
              aria-selected={i === highlight}
              className="cb-palette__item"
              data-id={item.id}
              onMouseMove={() => setHighlight(i)}
              onClick={() => pick(item)}
            >
              <span className="cb-palette__kind">
                {kindLabel(t, item.kind)}
              </span>
              <span className="cb-palette__title">{item.title}</span>
              {item.subtitle && (
                <span className="cb-palette__sub">{item.subtitle}</span>
              )}
            </li>
          ))}
        </ul>
      )}
      <div className="cb-palette__hint" aria-hidden="true">
        {t.palette.hint}
      </div>
    </Modal>
  );
}
