// The request for this computer waiting for the user: what it would do, and "Approve &
// run" (desktop program only) or "Deny". Approving runs it through the bridge and posts
// the outcome as the user's next message in the open conversation.
import { useCallback, useMemo, useState, type ReactNode } from "react";
import { cardsTexts } from "../i18n/cards";
import { langOf } from "../i18n";
import {
  codeLine,
  detectLocalRequest,
  localOutcomeMessage,
  operationLabel,
  runLocalRequest,
  type LocalRequest,
} from "./logic/local";
import "./cards.css";

interface CardProps {
  request: LocalRequest;
  lang: string;
  desktop: boolean;
  busy: boolean;
  onApprove(): void;
  onDeny(): void;
}

export function LocalRequestCard({ request, lang, desktop, busy, onApprove, onDeny }: CardProps) {
  const t = cardsTexts(langOf(lang)).local;
  return (
    <section className="cb-local-card" role="region" aria-labelledby="cb-local-title">
      <div id="cb-local-title" className="cb-card-title">
        {t.title}
      </div>
      <div className="cb-local-op">
        <strong>{operationLabel(request.op, t)}</strong>
      </div>
      <code className="cb-local-code">{codeLine(request)}</code>
      {request.reason && <div className="cb-card-meta">{request.reason}</div>}
      <div className={desktop ? "cb-card-note" : "cb-card-error"}>{desktop ? t.hint : t.noRuntime}</div>
      <div className="cb-card-actions">
        <button type="button" className="cb-card-btn" disabled={busy} onClick={onDeny}>
          {t.deny}
        </button>
        <button type="button" className="cb-card-btn is-primary" disabled={busy || !desktop} onClick={onApprove}>
          {busy ? t.running : t.approve}
        </button>
      </div>
    </section>
  );
}

/**
 * The one pending request of the window (a newer one replaces it; it survives a
 * switch of conversation). `offer` takes a request from a reply's marker, `detect`
 * checks a sent chat-mode text, `card(send)` draws the card for the open
 * conversation, whose `send` posts the outcome (a bot's or a room's alike).
 */
export function useLocalComputer(lang: string, desktop: boolean) {
  const [pending, setPending] = useState<LocalRequest | null>(null);
  const [busy, setBusy] = useState(false);
  const offer = useCallback((r: LocalRequest) => setPending({ ...r }), []);
  const detect = useCallback((text: string) => {
    const r = detectLocalRequest(text);
    if (r) setPending(r);
  }, []);
  const approve = useCallback(
    async (send: (text: string) => void) => {
      if (!pending) return;
      setBusy(true);
      try {
        const result = await runLocalRequest(pending);
        setPending(null);
        send(localOutcomeMessage(result, cardsTexts(langOf(lang)).local));
      } finally {
        setBusy(false);
      }
    },
    [pending, lang],
  );
  const card = useCallback(
    (send: (text: string) => void): ReactNode =>
      pending ? (
        <LocalRequestCard
          request={pending}
          lang={lang}
          desktop={desktop}
          busy={busy}
          onApprove={() => void approve(send)}
          onDeny={() => setPending(null)}
        />
      ) : null,
    [pending, lang, desktop, busy, approve],
  );
  return useMemo(() => ({ pending, offer, detect, card }), [pending, offer, detect, card]);
}
