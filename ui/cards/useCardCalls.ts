// The calls the cards make, each followed by the reloads its answer needs: after an
// approval decision or a draft edit the pending approvals and the conversation, after a
// secret the conversation.
import { useMemo } from "react";
import { useSession } from "../core/session/context";
import { useOptionalWorkspace } from "../core/workspace/context";
import type { CardEnv } from "../core/cards";
import { cardsTexts } from "../i18n/cards";
import { langOf } from "../i18n";

export type Decision = { decision: "approved" | "rejected"; scope?: "once" | "always"; reason?: string };

export function useCardCalls(env: CardEnv) {
  const session = useSession();
  const ws = useOptionalWorkspace();
  const { client } = session;
  const reportFailure = session.actions.reportFailure;
  return useMemo(() => {
    const refresh = async () => {
      ws?.refreshApprovals();
      await env.reload().catch(() => undefined);
    };
    return {
      t: cardsTexts(langOf(env.lang)),
      viewerKey: `user:${session.data.userId ?? ""}`,
      /** A failed decision shows nothing: the reloaded card tells the real state. */
      async decide(id: string, d: Decision): Promise<void> {
        try {
          await client.resolveApproval(id, d);
        } catch {
          /* the reload below shows the unchanged card */
        }
        await refresh();
      },
      /** Throws the failure so the card can show it in its error line. */
      async editDraft(id: string, body: { body: string; to?: string; subject?: string }): Promise<void> {
        try {
          await client.editApprovalDraft(id, body);
        } finally {
          await refresh();
        }
      },
      async answerSecret(id: string, answer: { value: string } | { cancel: true }): Promise<void> {
        try {
          if ("cancel" in answer) await client.cancelSecretRequest(id, answer);
          else await client.provideSecret(id, answer);
        } finally {
          await env.reload().catch(() => undefined);
        }
      },
      /** The message's reactions as the service answers them; null after a failure (shown in the error deck). */
      async react(messageId: string, emoji: string): Promise<unknown[] | null> {
        try {
          const r = env.isRoom
            ? await client.reactGroupMessage(env.botId, messageId, { emoji })
            : await client.reactMessage(env.botId, messageId, { emoji });
          return ((r as { message?: { reactions?: unknown[] } }).message?.reactions ?? []) as unknown[];
        } catch (e) {
          reportFailure(e);
          return null;
        }
      },
      getWorker: (id: string) => client.getWorker(id),
      openApprovals: ws?.hasPanel("ApprovalsPanel") ? () => ws.openPanel("ApprovalsPanel") : undefined,
    };
  }, [client, ws, env, reportFailure, session.data.userId]);
}

export type CardCalls = ReturnType<typeof useCardCalls>;

/** A call's failure as one line for a card's error line. */
export function failureText(e: unknown, zh: boolean): string {
  const err = e as { message?: string; messageZh?: string } | null;
  return (zh && err?.messageZh) || err?.message || String(e);
}
