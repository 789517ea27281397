// One machine's answer in a fan-out: its badge, time, what was sent, the output
// (folded after 12 lines) and a follow-up for that machine only.
import { useState } from "react";
import type { ComputerTexts } from "../i18n/computer";
import { fill } from "../i18n/computer";
import { CARD_LINES, cardDuration, type OutputCard } from "./rules";

interface Props {
  card: OutputCard;
  label: string;
  t: ComputerTexts["machines"];
  canAsk: boolean;
  onAsk: (text: string) => void;
}

export function OutputCardView({ card, label, t, canAsk, onAsk }: Props) {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState("");
  const lines = card.state === "failed" ? [card.error ?? t.failed] : card.lines;
  const hidden = lines.length - CARD_LINES;
  const shown = open || hidden <= 0 ? lines : lines.slice(0, CARD_LINES);
  const finished = card.state !== "running";
  const ask = () => {
    if (!canAsk || !text.trim()) return;
    onAsk(text);
    setText("");
  };
  return (
    <li className="dev-card" data-state={card.state}>
      <header className="dev-card__head">
        <strong>{label}</strong>
        <span className="dev-tag" data-state={card.state}>{t.badges[card.state]}</span>
        {finished && card.ms !== undefined && <span className="dev-muted">{cardDuration(card.ms)}</span>}
      </header>
      <code className="dev-sent">{card.sent}</code>
      {card.state === "running" && <p className="dev-muted">{t.working}</p>}
      {card.state === "stopped" && <p className="dev-muted">{t.stoppedBefore}</p>}
      {(card.state === "ok" || card.state === "failed") &&
        (lines.length === 0 ? (
          <p className="dev-muted">{t.noOutput}</p>
        ) : (
          <pre className="dev-out">{shown.join("\n")}</pre>
        ))}
      {hidden > 0 && (card.state === "ok" || card.state === "failed") && (
        <button type="button" className="ds-btn ds-btn--sm ds-btn--ghost" onClick={() => setOpen((o) => !o)}>
          {open ? t.showLess : fill(t.showMore, { n: hidden })}
        </button>
      )}
      {finished && (
        <div className="dev-ask">
          <input
            className="ds-input"
            placeholder={t.followUp}
            aria-label={fill(t.followUpLabel, { machine: label })}
            value={text}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && ask()}
          />
          <button type="button" className="ds-btn ds-btn--sm" disabled={!canAsk || !text.trim()} onClick={ask}>
            {t.ask}
          </button>
        </div>
      )}
    </li>
  );
}
