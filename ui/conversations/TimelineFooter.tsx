// What follows the last row: the typing indicator, the pending approvals of this bot
// that no message shows yet, and the front door's ideas.

import { useMemo } from "react";
import type { ChatMessage } from "./types";
import type { ConversationTexts } from "./texts";
import type { CardRenderer } from "./MessageRow";
import type { PendingApproval } from "../core/workspace/context";
import { Chips } from "./FrontDoor";

export function TimelineFooter({
  typing,
  statusLabel,
  approvals,
  messages,
  renderCard,
  ideas,
  ideasDisabled,
  onIdea,
  t,
}: {
  typing: boolean;
  statusLabel: string;
  approvals: PendingApproval[];
  messages: ChatMessage[];
  renderCard: CardRenderer;
  ideas: string[];
  ideasDisabled: boolean;
  onIdea(text: string): void;
  t: ConversationTexts;
}) {
  // Approvals some message already shows.
  const shown = useMemo(
    () =>
      new Set(
        messages
          .flatMap((m) => [
            m.approvalId,
            (m.approval as { id?: string } | undefined)?.id,
          ])
          .filter(Boolean),
      ),
    [messages],
  );
  const orphans = approvals.filter((a) => !shown.has(a.id));
  return (
    <>
      {typing && (
        <div className="cb-typing" role="status">
          <span className="cb-typing-dots" aria-hidden="true">
            <i />
            <i />
            <i />
          </span>
          <span>{statusLabel || t.thinking}</span>
        </div>
      )}
      {orphans.map((a) => (
        <div key={a.id} className="cb-orphan-approval">
          {renderCard("approval", {
            id: `approval-${a.id}`,
            role: "assistant",
            text: "",
            approval: a as never,
          }) ?? String(a.title ?? a.id)}
        </div>
      ))}
      {ideas.length > 0 && (
        <div className="cb-ideas">
          <div className="cb-section-title">{t.ideas}</div>
          <Chips chips={ideas} disabled={ideasDisabled} onPick={onIdea} />
        </div>
      )}
    </>
  );
}
