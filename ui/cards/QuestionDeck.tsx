// A short questionnaire: one step at a time as a list of options; the last answer sends
// the summary as the user's message, once.
import { useState } from "react";
import type { CardEnv } from "../core/cards";
import type { CardCalls } from "./useCardCalls";
import { ChoiceCard } from "./ChoiceCard";
import { answerDeck, deckComplete, deckSummary, readDeck, type Deck } from "./logic/cards";

export function QuestionDeck({ raw, env, calls }: { raw: Record<string, unknown>; env: CardEnv; calls: CardCalls }) {
  const [local, setLocal] = useState<Deck | null>(null);
  const [sent, setSent] = useState(false);
  const deck = local ?? readDeck(raw);
  if (deckComplete(deck)) {
    return (
      <section className="cb-question-deck" aria-label={deck.title || "deck"}>
        <pre className="cb-card-detail">{deckSummary(deck)}</pre>
      </section>
    );
  }
  const step = deck.steps[deck.index];
  const answer = (key: string, label: string) => {
    if (env.sending || sent) return;
    const next = answerDeck(deck, key, label);
    if (!next) return;
    setLocal(next);
    if (deckComplete(next)) {
      setSent(true);
      env.submit(deckSummary(next));
    }
  };
  return (
    <section className="cb-question-deck" aria-label={deck.title || step.prompt}>
      {deck.title && <div className="cb-card-title">{deck.title}</div>}
      <div className="cb-card-meta">{calls.t.deck.progress(deck.index + 1, deck.steps.length)}</div>
      <ChoiceCard
        key={deck.index}
        card={{
          id: `${deck.id}:${deck.index}`,
          title: step.prompt,
          options: step.options,
          allowCustom: step.allowCustom,
          variant: "list",
        }}
        lang={env.lang}
        disabled={env.sending || sent}
        t={calls.t.choice}
        onAnswer={answer}
      />
    </section>
  );
}
