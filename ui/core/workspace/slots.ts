// Places where later features plug into the conversation without the conversation
// knowing them: card renderers by card kind. Features register here; the
// conversation asks for a renderer by the kind a message carries.
import { createContext, useContext, type ReactNode } from "react";

export interface CardContext {
  botId: string;
  threadId?: string;
  messageId?: string;
}

export type CardRenderer = (
  card: Record<string, unknown>,
  ctx: CardContext,
) => ReactNode;

/** Card kind → renderer. Empty until a feature registers one. */
export type CardSlots = Readonly<Record<string, CardRenderer>>;

export const CardSlotsContext = createContext<CardSlots>({});

/** The renderer of a card kind, or undefined when no feature draws it. */
export function useCardRenderer(kind: string | undefined): CardRenderer | undefined {
  const slots = useContext(CardSlotsContext);
  return kind ? slots[kind] : undefined;
}
