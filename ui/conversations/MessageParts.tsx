// The pieces a message row is built from: error box, text bubble, steps and traces
// (sources, app cards, screenshot and attachments are in MessageExtras).

import { memo, useState } from "react";
import type { ChatMessage, ToolCall, TurnEvent, TurnStep } from "./types";
import type { ConversationTexts } from "./texts";
import { isZh, pickZh } from "./texts";
import { cleanMessageText } from "./logic/cleanText";
import { closeOpenBlocks, collapsedHead } from "./logic/collapse";
import { looksLikeRawApiError, rawApiErrorSummary } from "./logic/rawApiError";
import {
  formatDuration,
  sortSteps,
  stepIcon,
  stepStatusLabel,
  stepTitle,
  stepsToggleText,
} from "./logic/steps";
import { splitQuote } from "./logic/quote";
import { MarkdownBlock } from "./MarkdownBlock";

export function RawApiErrorBox({
  text,
  t,
}: {
  text: string;
  t: ConversationTexts;
}) {
  const [open, setOpen] = useState(false);
  return (
    <div className="cb-api-error" role="group" aria-label={t.apiError}>
      <div className="cb-api-error-label">{t.apiError}</div>
      <div className="cb-api-error-summary">{rawApiErrorSummary(text)}</div>
      <button
        type="button"
        className="cb-link-btn"
        onClick={() => setOpen(!open)}
        aria-expanded={open}
      >
        {open ? t.hide : t.details}
      </button>
      {open && <pre className="cb-api-error-raw">{text}</pre>}
    </div>
  );
}

interface BubbleProps {
  message: ChatMessage;
  live: boolean;
  expanded: boolean;
  onToggle(id: string): void;
  apiBase: string;
  t: ConversationTexts;
}

export const TextBubble = memo(function TextBubble({
  message,
  live,
  expanded,
  onToggle,
  apiBase,
  t,
}: BubbleProps) {
  const plain = message.role === "user" || message.kind === "progress";
  const full = message.text ?? "";
  if (!plain && message.role !== "user" && looksLikeRawApiError(full))
    return <RawApiErrorBox text={full} t={t} />;
  // A user's answer to an earlier message: the quote above, the question in full.
  const quoted =
    message.role === "user" ? splitQuote(full) : { quote: null, body: full };
  const raw = quoted.body;
  const text = plain ? raw : cleanMessageText(raw, live);
  if (!text && !quoted.quote && !live) return null;
  const head = live ? null : collapsedHead(text);
  const shown = head !== null && !expanded ? head : text;
  const cls = `cb-bubble${live ? " is-live" : ""}${message.kind === "progress" ? " is-progress" : ""}`;
  return (
    <div className={cls}>
      {quoted.quote && (
        <blockquote className="cb-bubble-quote" title={quoted.quote}>
          {quoted.quote}
        </blockquote>
      )}
      {plain ? (
        <div className="cb-plain">{shown}</div>
      ) : (
        <MarkdownBlock
          text={shown === text ? text : closeOpenBlocks(shown)}
          apiBase={apiBase}
          copiedLabel={t.copied}
        />
      )}
      {head !== null && (
        <button
          type="button"
          className="cb-more-btn"
          onClick={() => onToggle(message.id)}
        >
          {expanded ? t.collapse : t.more(text.length - head.length)}
        </button>
      )}
    </div>
  );
});

export function StepTimeline({
  steps,
  live,
  lang,
}: {
  steps: TurnStep[];
  live: boolean;
  lang: string;
}) {
  const [open, setOpen] = useState(false);
  const zh = isZh(lang);
  const sorted = sortSteps(steps);
  const toggle = stepsToggleText(sorted, zh);
  const shown = live || open;
  return (
    <div className="cb-steps">
      <button
        type="button"
        className={`cb-steps-toggle${toggle.hasError ? " cb-steps-has-error" : ""}`}
        disabled={live}
        aria-expanded={shown}
        onClick={() => setOpen(!open)}
      >
        <span className="cb-steps-chevron" aria-hidden="true">
          {shown ? "▾" : "▸"}
        </span>{" "}
        {toggle.text}
      </button>
      {shown && (
        <ol className="cb-steps-list">
          {sorted.map((s, i) => (
            <li
              key={s.id ?? i}
              className={`cb-step is-${s.status ?? "pending"}`}
            >
              <span className="cb-step-icon" aria-hidden="true">
                {stepIcon(s.kind)}
              </span>
              <span className="cb-step-title">{stepTitle(s, zh)}</span>
              {s.detail !== undefined && s.detail !== "" && (
                <span className="cb-step-detail">{String(s.detail)}</span>
              )}
              <span className="cb-step-ms">{formatDuration(s.ms)}</span>
              <span className="cb-step-status">
                {stepStatusLabel(s.status, zh)}
              </span>
            </li>
          ))}
        </ol>
      )}
    </div>
  );
}

/** A collapsed trace: the first entry and "+n", expanded to all. */
export function Trace({
  items,
  className,
}: {
  items: string[];
  className?: string;
}) {
  const [open, setOpen] = useState(false);
  if (items.length === 0) return null;
  return (
    <div className={`cb-trace ${className ?? ""}`}>
      {open ? (
        items.map((label, i) => (
          <span key={i} className="cb-chip">
            {label}
          </span>
        ))
      ) : (
        <span className="cb-chip">{items[0]}</span>
      )}
      {items.length > 1 && (
        <button
          type="button"
          className="cb-chip cb-chip-more"
          onClick={() => setOpen(!open)}
          aria-expanded={open}
        >
          {open ? "−" : `+${items.length - 1}`}
        </button>
      )}
    </div>
  );
}

export const toolChipLabel = (c: ToolCall) =>
  c.status === "waiting_approval" ? `${c.name} · ⏳` : c.name;
export const eventChipLabel = (e: TurnEvent, lang: string) =>
  pickZh(lang, e.label, e.labelZh);
