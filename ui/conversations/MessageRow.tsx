// One timeline row: a message with its parts in their fixed order.

import { memo, useState, type ReactNode } from "react";
import type { ChatMessage, RosterEntry } from "./types";
import type { CardSlot } from "../core/cards";
import { Avatar } from "./Avatar";
import type { ConversationTexts } from "./texts";
import { pickZh } from "./texts";
import { AppCards, Attachments, Screenshot, Sources } from "./MessageExtras";
import {
  StepTimeline,
  TextBubble,
  Trace,
  eventChipLabel,
  toolChipLabel,
} from "./MessageParts";
import { MarkdownBlock } from "./MarkdownBlock";
import { cleanMessageText } from "./logic/cleanText";
import { hideLocalMarkers } from "../core/localMarker";
import { SpeakButton } from "../voice/SpeakButton";
import type { RowSpeech } from "../voice/useVoice";

/** Draws the card a message carries in one place of its row (bound to the view). */
export type CardRenderer = (slot: CardSlot, message: ChatMessage) => ReactNode;

export interface RowActions {
  toggleExpanded(id: string): void;
  reply(message: ChatMessage): void;
  share(message: ChatMessage): Promise<"ok" | "failed">;
  /** "Speak reply", when the view offers it. */
  speech?: RowSpeech;
}

export interface RowProps {
  message: ChatMessage;
  folded: number;
  speakerName?: string;
  avatarBot?: RosterEntry;
  expanded: boolean;
  frontDoor: boolean;
  isRoom: boolean;
  lang: string;
  apiBase: string;
  t: ConversationTexts;
  actions: RowActions;
  renderCard?: CardRenderer;
}

function ShareButton({
  message,
  actions,
  t,
}: {
  message: ChatMessage;
  actions: RowActions;
  t: ConversationTexts;
}) {
  const [state, setState] = useState<"idle" | "busy" | "ok" | "failed">("idle");
  const label =
    state === "busy"
      ? "…"
      : state === "ok"
        ? "✓"
        : state === "failed"
          ? "!"
          : t.share;
  return (
    <button
      type="button"
      className="cb-msg-action"
      title={t.shareTitle}
      aria-busy={state === "busy"}
      onClick={() => {
        if (state === "busy") return;
        setState("busy");
        void actions.share(message).then(setState);
      }}
    >
      {label}
    </button>
  );
}

export const MessageRow = memo(function MessageRow(props: RowProps) {
  const {
    message: m,
    folded,
    speakerName,
    avatarBot,
    expanded,
    frontDoor,
    isRoom,
    lang,
    apiBase,
    t,
    actions,
    renderCard,
  } = props;
  const live = m.id === "streaming" || m.time === "…";
  const user = m.role === "user";
  const persisted = m.id !== "streaming" && !m.id.startsWith("local-");
  const cardBody = !user && (m.choiceCards?.length ?? 0) > 0;
  const bodyClass = `cb-msg-body ${user ? "is-user" : cardBody ? "is-card" : "is-assistant"}`;
  const hasSteps = (m.steps?.length ?? 0) > 0;
  const hasEvents = (m.events?.length ?? 0) > 0;
  const slot = (s: CardSlot) => (renderCard ? renderCard(s, m) : null);

  return (
    <div
      className={`cb-msg-row ${user ? "is-user" : "is-other"}${live ? " is-live" : ""}`}
      data-message-id={m.id}
    >
      {!user && speakerName && (
        <div className="cb-msg-avatar">
          <Avatar bot={avatarBot} size={26} />
        </div>
      )}
      <div className={bodyClass}>
        {hasEvents && (
          <Trace
            className="cb-outcome-chips"
            items={m.events!.map((e) => eventChipLabel(e, lang))}
          />
        )}
        {m.summary && (
          <div className={`cb-summary is-${m.summary.outcome}`}>
            <div className="cb-summary-title">
              {pickZh(lang, m.summary.title, m.summary.titleZh)}
              {!live && actions.speech && summaryText(m, lang) && (
                <SpeakButton
                  compact
                  speaking={actions.speech.speakingId === m.id}
                  onSpeak={() => actions.speech!.speak(m.id, summaryText(m, lang))}
                  t={actions.speech.t}
                />
              )}
            </div>
            {m.summary.body && (
              <MarkdownBlock
                text={hideLocalMarkers(pickZh(lang, m.summary.body, m.summary.bodyZh))}
                apiBase={apiBase}
                extraClass="cb-summary-body"
              />
            )}
          </div>
        )}
        {speakerName && (
          <div className="cb-speaker">
            {speakerName}
            {m.pass ? t.pass : ""}
          </div>
        )}
        {!summaryRepeatsText(m) && (
          <TextBubble
            message={m}
            live={live}
            expanded={expanded}
            onToggle={actions.toggleExpanded}
            apiBase={apiBase}
            t={t}
          />
        )}
        {folded > 0 && <div className="cb-folded">{t.folded(folded)}</div>}
        {m.kind === "ack" && m.workerId && slot("ack")}
        {persisted && (
          <div className="cb-msg-footer">
            {slot("reactions")}
            {!frontDoor && (
              <button
                type="button"
                className="cb-msg-action"
                onClick={() => actions.reply(m)}
              >
                {t.reply}
              </button>
            )}
            {!user && !isRoom && !!m.text?.trim() && (
              <ShareButton message={m} actions={actions} t={t} />
            )}
            {!user && actions.speech && !!spokenText(m.text) && (
              <SpeakButton
                speaking={actions.speech.speakingId === m.id}
                onSpeak={() => actions.speech!.speak(m.id, spokenText(m.text))}
                t={actions.speech.t}
              />
            )}
          </div>
        )}
        {!m.summary && (m.statusHint || m.statusHintZh) && (
          <div className="cb-status-hint">
            {pickZh(lang, m.statusHint, m.statusHintZh)}
          </div>
        )}
        {m.plan && m.plan.length > 0 && (
          <div className="cb-plan">
            <div className="cb-section-title">{t.plan}</div>
            <ol>
              {m.plan.map((p, i) => (
                <li key={i}>{p}</li>
              ))}
            </ol>
          </div>
        )}
        {hasSteps ? (
          <StepTimeline steps={m.steps!} live={live} lang={lang} />
        ) : (
          !hasEvents &&
          (m.toolCalls?.length ?? 0) > 0 && (
            <Trace
              className="cb-tool-chips"
              items={m.toolCalls!.map(toolChipLabel)}
            />
          )
        )}
        {!user && <Sources steps={m.steps} t={t} />}
        {!user && m.appCards && m.appCards.length > 0 && (
          <AppCards cards={m.appCards} />
        )}
        {m.questionDeck
          ? slot("questionDeck")
          : (m.choiceCards?.length || m.choices) && slot("choices")}
        {m.screenshotUrl && (
          <Screenshot
            url={m.screenshotUrl}
            caption={m.screenshotCaption}
            apiBase={apiBase}
            t={t}
          />
        )}
        {m.handoff && slot("handoff")}
        {m.secretRequest && slot("secretRequest")}
        {m.approval && slot("approval")}
        {m.attachments && m.attachments.length > 0 && (
          <Attachments items={m.attachments} t={t} />
        )}
      </div>
    </div>
  );
});

/** What "Speak reply" reads of a text: its words, without markers for this computer. */
function spokenText(text: string | undefined): string {
  return hideLocalMarkers(cleanMessageText(text ?? "")).trim();
}

function summaryText(m: ChatMessage, lang: string): string {
  return spokenText(pickZh(lang, m.summary?.body, m.summary?.bodyZh));
}

/** A stopped reply's summary already carries its partial text: draw it once. */
function summaryRepeatsText(m: ChatMessage): boolean {
  return (
    !!m.summary &&
    cleanMessageText(m.summary.body ?? "") === cleanMessageText(m.text ?? "")
  );
}
