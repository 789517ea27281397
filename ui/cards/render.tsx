// The card layer's entry: draws the card a message carries in a given place of its row.
import type { CardEnv, CardMessage, CardRenderer, CardSlot } from "../core/cards";
import { useCardCalls } from "./useCardCalls";
import { ApprovalCard } from "./ApprovalCard";
import { DraftCard } from "./DraftCard";
import { SecretCard, type SecretLike } from "./SecretCard";
import { ChoiceCard, type ChoiceLike } from "./ChoiceCard";
import { QuestionDeck } from "./QuestionDeck";
import { Reactions } from "./Reactions";
import { HandoffCard } from "./HandoffCard";
import { WorkerCard } from "./WorkerCard";
import type { ApprovalLike } from "./logic/approval";
import type { HandoffLike } from "./logic/cards";
import "./cards.css";

/** A message's choice cards: its list when not empty, else its single card. */
export function choiceCardsOf(m: CardMessage): ChoiceLike[] {
  const list = Array.isArray(m.choiceCards) ? (m.choiceCards as ChoiceLike[]) : [];
  if (list.length > 0) return list;
  return m.choices && typeof m.choices === "object" ? [m.choices as ChoiceLike] : [];
}

function CardView({ slot, m, env }: { slot: CardSlot; m: CardMessage; env: CardEnv }) {
  const calls = useCardCalls(env);
  switch (slot) {
    case "approval": {
      const a = m.approval as ApprovalLike | undefined;
      if (!a?.id) return null;
      // The front door leaves pending approvals to the dock.
      if (env.frontDoor && (a.status ?? "pending") === "pending") return null;
      return a.draft ? <DraftCard a={a} env={env} calls={calls} /> : <ApprovalCard a={a} env={env} calls={calls} />;
    }
    case "secretRequest": {
      const s = m.secretRequest as SecretLike | undefined;
      return s?.id ? <SecretCard s={s} env={env} calls={calls} /> : null;
    }
    case "choices":
      return (
        <>
          {choiceCardsOf(m).map((c, i) => (
            <ChoiceCard
              key={c.id ?? i}
              card={c}
              lang={env.lang}
              disabled={env.sending}
              t={calls.t.choice}
              onAnswer={(_key, label) => env.submit(label)}
            />
          ))}
        </>
      );
    case "questionDeck":
      return m.questionDeck ? (
        <QuestionDeck raw={m.questionDeck as Record<string, unknown>} env={env} calls={calls} />
      ) : null;
    case "reactions":
      return <Reactions m={m} calls={calls} />;
    case "handoff":
      return m.handoff ? <HandoffCard h={m.handoff as HandoffLike} env={env} calls={calls} /> : null;
    case "ack":
      return m.workerId ? <WorkerCard m={m} lang={env.lang} calls={calls} /> : null;
    default:
      return null;
  }
}

export const renderCard: CardRenderer = (slot, message, env) => <CardView slot={slot} m={message} env={env} />;
