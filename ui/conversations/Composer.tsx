// The composer: a growing text area with the "/" and "@" menus, attachments, the reply
// quote and the send / stop buttons.

import {
  type ReactNode,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ClipboardEvent,
  type DragEvent,
  type KeyboardEvent,
} from "react";
import type { MessageAttachment } from "./types";
import type { ConversationTexts } from "./texts";
import {
  attachmentTile,
  filterMenu,
  menuWord,
  menuMove,
  applyPick,
  type MenuItem,
} from "./logic/composer";

interface Props {
  value: string;
  onChange(value: string): void;
  placeholder: string;
  running: boolean;
  quote: string | null;
  onClearQuote(): void;
  attachments: MessageAttachment[];
  onRemoveAttachment(id: string): void;
  onFiles(files: File[]): void;
  onSubmit(): void;
  onStop(): void;
  commandItems: MenuItem[];
  mentionItems: MenuItem[];
  onPickEffect(item: MenuItem): void;
  notice: string | null;
  lang: string;
  t: ConversationTexts;
  disabled?: boolean;
  /** The microphone button and the hint shown under the composer while dictating. */
  voice?: ReactNode;
  voiceHint?: ReactNode;
}

const MAX_HEIGHT = 200;

export function Composer(p: Props) {
  const { t } = p;
  const area = useRef<HTMLTextAreaElement>(null);
  const picker = useRef<HTMLInputElement>(null);
  const [highlight, setHighlight] = useState(0);
  const [dragging, setDragging] = useState(false);
  const [menuClosedFor, setMenuClosedFor] = useState<string | null>(null);

  const word = menuWord(p.value);
  const trigger = word?.trigger ?? null;
  const query = word?.query ?? "";
  const { commandItems, mentionItems } = p;
  const items = useMemo(() => {
    if (!trigger) return [];
    return filterMenu(trigger === "/" ? commandItems : mentionItems, query);
  }, [trigger, query, commandItems, mentionItems]);
  const menuOpen = !!word && items.length > 0 && menuClosedFor !== p.value;

  // The field grows with its text, or with its placeholder while empty (a long one
  // wraps in a narrow window), and fits again when its width changes.
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    fitHeight(el);
  }, [p.value, p.placeholder]);
  useLayoutEffect(() => {
    const el = area.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    let width = el.clientWidth;
    let frame = 0;
    // Refit on the next frame: a height change inside the observer's own callback
    // can change the width again (a scroll bar) and loop.
    const watch = new ResizeObserver(() => {
      if (el.clientWidth === width) return;
      width = el.clientWidth;
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => fitHeight(el));
    });
    watch.observe(el);
    return () => {
      cancelAnimationFrame(frame);
      watch.disconnect();
    };
  }, []);

  const edit = (value: string) => {
    setHighlight(0);
    setMenuClosedFor(null);
    p.onChange(value);
  };

  const pick = (item: MenuItem) => {
    if (!word) return;
    p.onPickEffect(item);
    edit(applyPick(p.value, word, item));
    area.current?.focus();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.nativeEvent.isComposing || e.keyCode === 229) return;
    if (menuOpen) {
      const n = items.length;
      const move = menuMove(e.key, n);
      if (move) return void (e.preventDefault(), setHighlight(move));
      if (e.key === "Tab" || (e.key === "Enter" && !e.shiftKey)) {
        e.preventDefault();
        pick(items[Math.min(highlight, n - 1)]);
        return;
      }
      if (e.key === "Escape") {
        // Closes the menu; what was typed stays.
        e.preventDefault();
        e.stopPropagation();
        setMenuClosedFor(p.value);
        return;
      }
    }
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      p.onSubmit();
    }
  };

  const filesOf = (list: FileList | null | undefined) =>
    list ? Array.from(list) : [];
  const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const files = filesOf(e.clipboardData?.files);
    if (files.length) {
      e.preventDefault();
      p.onFiles(files);
    }
  };
  const hasFiles = (e: DragEvent) =>
    Array.from(e.dataTransfer?.types ?? []).includes("Files");
  const dropProps = {
    onDragOver: (e: DragEvent<HTMLDivElement>) => {
      if (!hasFiles(e)) return;
      e.preventDefault();
      setDragging(true);
    },
    onDragLeave: () => setDragging(false),
    onDrop: (e: DragEvent<HTMLDivElement>) => {
      const files = filesOf(e.dataTransfer?.files);
      setDragging(false);
      if (!files.length) return;
      e.preventDefault();
      p.onFiles(files);
    },
  };

  const canSend =
    !p.disabled && (p.value.trim() !== "" || p.attachments.length > 0);
  return (
    <div
      className={`cb-composer${dragging ? " is-dragging" : ""}`}
      {...dropProps}
    >
      {menuOpen && (
        <ul
          className="cb-compose-menu"
          role="listbox"
          aria-label={word!.trigger === "/" ? "Commands" : "Mentions"}
        >
          {items.map((item, i) => (
            <li
              key={`${item.kind}:${item.id}`}
              role="option"
              aria-selected={i === highlight}
              className={`cb-menu-item${i === highlight ? " is-active" : ""}`}
              onMouseEnter={() => setHighlight(i)}
              onMouseDown={(e) => {
                e.preventDefault();
                pick(item);
              }}
            >
              <span className="cb-menu-kind">{t.menuKinds[item.kind]}</span>
              <span className="cb-menu-label">
                {p.lang.startsWith("zh") && item.labelZh
                  ? item.labelZh
                  : item.label}
              </span>
              {item.hint && (
                <span className="cb-menu-hint">
                  {p.lang.startsWith("zh") && item.hintZh
                    ? item.hintZh
                    : item.hint}
                </span>
              )}
            </li>
          ))}
        </ul>
      )}
      {p.quote && (
        <div className="cb-quote">
          <span className="cb-quote-text">
            {t.replyQuote(p.quote.slice(0, 80))}
          </span>
          <button
            type="button"
            aria-label={t.removeQuote}
            onClick={p.onClearQuote}
          >
            ×
          </button>
        </div>
      )}
      {p.attachments.length > 0 && (
        <div className="cb-pending">
          {p.attachments.map((a) => (
            <span key={a.id} className="cb-pending-chip" title={a.name}>
              <span className="cb-pending-name">
                {attachmentTile(a.kind)} · {a.name}
              </span>
              <button
                type="button"
                aria-label={`${t.removeAttachment} ${a.name}`}
                onClick={() => p.onRemoveAttachment(a.id)}
              >
                ×
              </button>
            </span>
          ))}
        </div>
      )}
      <div className="cb-composer-box">
        <button
          type="button"
          className="cb-cv-icon cb-attach"
          title={t.attach}
          aria-label={t.attach}
          onClick={() => picker.current?.click()}
        >
          <svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true">
            <path
              d="M16.5 6.5 8.6 14.4a2 2 0 1 0 2.8 2.8l7.4-7.4a4 4 0 0 0-5.7-5.7L5.7 11.5a6 6 0 0 0 8.5 8.5l6.3-6.3"
              fill="none"
              stroke="currentColor"
              strokeWidth="1.7"
              strokeLinecap="round"
            />
          </svg>
        </button>
        <input
          ref={picker}
          type="file"
          multiple
          hidden
          data-testid="composer-file-input"
          onChange={(e) => {
            const files = filesOf(e.target.files);
            e.target.value = "";
            if (files.length) p.onFiles(files);
          }}
        />
        <textarea
          ref={area}
          className="cb-composer-input"
          rows={1}
          value={p.value}
          placeholder={p.placeholder}
          aria-label={p.placeholder}
          onChange={(e) => edit(e.target.value)}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
          onBlur={() => setMenuClosedFor(p.value)}
          onFocus={() => setMenuClosedFor(null)}
        />
        {p.running ? (
          <button
            type="button"
            className="cb-cv-icon cb-stop"
            title={t.stopGenerating}
            aria-label={t.stopGenerating}
            onClick={p.onStop}
          >
            <svg viewBox="0 0 24 24" width="14" height="14" aria-hidden="true">
              <rect
                x="5"
                y="5"
                width="14"
                height="14"
                rx="2.5"
                fill="currentColor"
              />
            </svg>
          </button>
        ) : null}
        {p.voice}
        <button
          type="button"
          className="cb-cv-icon cb-send"
          title={t.send}
          aria-label={t.send}
          disabled={!canSend}
          onClick={p.onSubmit}
        >
          <svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true">
            <path
              d="M12 19V5m0 0-6 6m6-6 6 6"
              fill="none"
              stroke="currentColor"
              strokeWidth="2"
              strokeLinecap="round"
              strokeLinejoin="round"
            />
          </svg>
        </button>
      </div>
      {p.voiceHint}
      {p.notice && (
        <div className="cb-notice-line" role="status">
          {p.notice}
        </div>
      )}
    </div>
  );
}

function fitHeight(el: HTMLTextAreaElement): void {
  el.style.height = "auto";
  el.style.height = `${Math.min(el.scrollHeight, MAX_HEIGHT)}px`;
  el.style.overflowY = el.scrollHeight > MAX_HEIGHT ? "auto" : "hidden";
}
