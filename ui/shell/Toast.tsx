import { useEffect, useRef } from "react";
import type { ShellTexts } from "./text";
import type { ErrorPresentation } from "../core/api/errors";

export interface ToastProps {
  t: ShellTexts;
  errorDeck: ErrorPresentation | null;
  pageError: string | null;
  notice: string | null;
  /** Whether "retry" and "switch_model" can run now (a message was sent and no reply is on its way). */
  canResend: boolean;
  onDismissDeck: () => void;
  onDismissPageError: () => void;
  onDismissNotice: () => void;
  onDeckAction: (deck: ErrorPresentation) => void;
}

const NOTICE_MS = 6000;

/** At most one toast: the error deck, else the page error, else the notice. */
export function Toast(p: ToastProps) {
  const { t } = p;
  // A notice fades on its own; errors stay until dismissed.
  const showingNotice = !p.errorDeck && !p.pageError && !!p.notice;
  const dismissNotice = useRef(p.onDismissNotice);
  dismissNotice.current = p.onDismissNotice;
  useEffect(() => {
    if (!showingNotice) return undefined;
    const id = window.setTimeout(() => dismissNotice.current(), NOTICE_MS);
    return () => window.clearTimeout(id);
  }, [showingNotice, p.notice]);
  if (p.errorDeck) {
    const deck = p.errorDeck;
    const resend = deck.action === "retry" || deck.action === "switch_model";
    return (
      <div className="cb-toast-slot">
        <div className="cb-toast" data-kind="error" role="alert">
          <div className="cb-toast__text">
            <span className="cb-toast__title">{deck.title}</span>
            {deck.body && <span className="cb-toast__body">{deck.body}</span>}
          </div>
          {deck.action !== "dismiss" && (
            <button
              type="button"
              className="ds-btn ds-btn--sm"
              disabled={resend && !p.canResend}
              onClick={() => {
                p.onDismissDeck();
                p.onDeckAction(deck);
              }}
            >
              {deck.actionLabel}
            </button>
          )}
          <button
            type="button"
            className="cb-icon-btn"
            aria-label={t.toast.close}
            onClick={p.onDismissDeck}
          >
            ×
          </button>
        </div>
      </div>
    );
  }
  const text = p.pageError ?? p.notice;
  if (!text) return null;
  const isError = p.pageError !== null && p.pageError !== undefined;
  return (
    <div className="cb-toast-slot">
      <div
        className="cb-toast"
        data-kind={isError ? "page-error" : "notice"}
        role={isError ? "alert" : "status"}
      >
        <div className="cb-toast__text">
          <span className="cb-toast__body">{text}</span>
        </div>
        <button
          type="button"
          className="cb-icon-btn"
          aria-label={t.toast.close}
          onClick={isError ? p.onDismissPageError : p.onDismissNotice}
        >
          ×
        </button>
      </div>
    </div>
  );
}
