// A choice among options, as a dropdown list box (the default) or a list of rows, with
// an optional custom answer. Answering hands the chosen label to `onAnswer`.
import { useEffect, useRef, useState } from "react";
import { pickZh } from "./pick";
import type { ChoiceOption } from "./logic/cards";
import { moveHighlight } from "./logic/listbox";
import type { CardTexts } from "../i18n/cards";

export interface ChoiceLike {
  id: string;
  title?: string;
  titleZh?: string;
  options?: ChoiceOption[];
  allowCustom?: boolean;
  customPlaceholder?: string;
  customPlaceholderZh?: string;
  variant?: string;
  selectedKey?: string;
  selectedLabel?: string;
}

interface Props {
  card: ChoiceLike;
  lang: string;
  disabled: boolean;
  t: CardTexts["choice"];
  onAnswer(key: string, label: string): void;
}

export function ChoiceCard(p: Props) {
  const { card, lang, t } = p;
  const answered = card.selectedKey !== undefined && card.selectedKey !== null;
  const off = p.disabled || answered;
  const options = card.options ?? [];
  const label = (o: ChoiceOption) => pickZh(lang, o.label, o.labelZh);
  const title = pickZh(lang, card.title, card.titleZh);
  return (
    <div className={`cb-choice-card is-${card.variant === "list" ? "list" : "dropdown"}`} data-choice-id={card.id}>
      {card.variant === "list" ? (
        <div role="group" aria-label={title || t.chooseOne}>
          {title && <div className="cb-card-title">{title}</div>}
          {options.map((o) => (
            <button
              key={o.key}
              type="button"
              className={`cb-choice-row${card.selectedKey === o.key ? " is-selected" : ""}`}
              aria-pressed={card.selectedKey === o.key}
              disabled={off}
              onClick={() => p.onAnswer(o.key, label(o))}
            >
              <span className="cb-choice-key">{o.key}</span> {label(o)}
            </button>
          ))}
        </div>
      ) : (
        <Dropdown {...p} off={off} options={options} label={label} title={title} />
      )}
      {card.allowCustom && !answered && (
        <CustomAnswer
          placeholder={pickZh(lang, card.customPlaceholder, card.customPlaceholderZh) || t.customPlaceholder}
          disabled={off}
          send={t.submitCustom}
          onSubmit={(text) => p.onAnswer("custom", text)}
        />
      )}
    </div>
  );
}

function CustomAnswer(p: { placeholder: string; disabled: boolean; send: string; onSubmit(text: string): void }) {
  const [text, setText] = useState("");
  const submit = () => {
    const v = text.trim();
    if (!v || p.disabled) return;
    setText("");
    p.onSubmit(v);
  };
  return (
    <form
      className="cb-card-row"
      onSubmit={(e) => {
        e.preventDefault();
        submit();
      }}
    >
      <input
        className="cb-card-input"
        aria-label={p.placeholder}
        placeholder={p.placeholder}
        value={text}
        disabled={p.disabled}
        onChange={(e) => setText(e.target.value)}
      />
      <button type="submit" className="cb-card-btn" disabled={p.disabled || !text.trim()}>
        {p.send}
      </button>
    </form>
  );
}

function Dropdown(
  p: Props & { off: boolean; options: ChoiceOption[]; label(o: ChoiceOption): string; title: string },
) {
  const { card, options } = p;
  const [open, setOpen] = useState(false);
  const [hi, setHi] = useState(0);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const wrap = useRef<HTMLDivElement>(null);
  const menuId = `cb-choice-menu-${card.id}`;
  const optId = (i: number) => `cb-choice-opt-${card.id}-${i}`;
  const selected = options.find((o) => o.key === card.selectedKey);
  const shown = selected ? p.label(selected) : card.selectedLabel || p.title || p.t.chooseOne;

  const openList = () => {
    if (p.off || options.length === 0) return;
    const at = options.findIndex((o) => o.key === card.selectedKey);
    setHi(at >= 0 ? at : 0);
    setOpen(true);
  };
  const close = (focusButton: boolean) => {
    setOpen(false);
    if (focusButton) button.current?.focus();
  };
  const pick = (i: number) => {
    const o = options[i];
    if (!o) return;
    close(true);
    p.onAnswer(o.key, p.label(o));
  };

  useEffect(() => {
    if (!open) return;
    list.current?.focus();
    const outside = (e: PointerEvent) => {
      if (!wrap.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", outside);
    return () => document.removeEventListener("pointerdown", outside);
  }, [open]);
  useEffect(() => {
    if (open) document.getElementById(optId(hi))?.scrollIntoView?.({ block: "nearest" });
  });

  return (
    <div className="cb-choice-dropdown" ref={wrap}>
      <button
        ref={button}
        type="button"
        className="cb-choice-button"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? menuId : undefined}
        disabled={p.off}
        onClick={() => (open ? close(false) : openList())}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown" || e.key === "ArrowUp") {
            e.preventDefault();
            openList();
          }
        }}
      >
        <span>{shown}</span>
        <span className="cb-choice-chevron" aria-hidden="true">
          ▾
        </span>
      </button>
      {open && (
        <ul
          ref={list}
          id={menuId}
          role="listbox"
          tabIndex={-1}
          aria-label={p.title || p.t.chooseOne}
          aria-activedescendant={optId(hi)}
          className="cb-choice-menu"
          onKeyDown={(e) => {
            if (e.key === "Escape") {
              e.preventDefault();
              close(true);
            } else if (e.key === "Enter" || e.key === " ") {
              e.preventDefault();
              pick(hi);
            } else {
              const next = moveHighlight(hi, e.key, options.length);
              if (next !== null) {
                e.preventDefault();
                setHi(next);
              }
            }
          }}
        >
          {options.map((o, i) => (
            <li
              key={o.key}
              id={optId(i)}
              role="option"
              aria-selected={i === hi}
              className={`cb-choice-opt${i === hi ? " is-active" : ""}`}
              onPointerEnter={() => setHi(i)}
              onClick={() => pick(i)}
            >
              {p.label(o)}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
