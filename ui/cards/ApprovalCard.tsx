// An approval without a draft: what is asked, its expiry and decision lines, and while
// pending Deny (with a reason), Always and the primary action.
import { useState } from "react";
import type { CardEnv } from "../core/cards";
import { pickZh } from "./pick";
import type { CardCalls } from "./useCardCalls";
import { HoldButton } from "./HoldButton";
import {
  approvalKicker,
  decisionText,
  expiryText,
  isHighRisk,
  primaryAction,
  statusOf,
  type ApprovalLike,
} from "./logic/approval";

export function ApprovalCard({ a, env, calls }: { a: ApprovalLike; env: CardEnv; calls: CardCalls }) {
  const t = calls.t.approval;
  const [busy, setBusy] = useState(false);
  const [denying, setDenying] = useState(false);
  const [reason, setReason] = useState("");
  const status = statusOf(a);
  const pending = status === "pending";
  const risky = isHighRisk(a);
  const off = busy || env.sending || !pending;
  const expiry = expiryText(a.expiresAt, Date.now(), t);
  const decision = decisionText(a, t);
  const meta = [expiry, decision].filter(Boolean).join(" · ");
  const primary = primaryAction(a);
  const title = pickZh(env.lang, a.title, a.titleZh);

  const run = (d: Parameters<CardCalls["decide"]>[1]) => {
    setBusy(true);
    void calls.decide(a.id, d).finally(() => setBusy(false));
  };
  const deny = () => run({ decision: "rejected", scope: "once", reason: reason.trim() || undefined });

  return (
    <section
      className={`cb-inline-approval cb-inline-approval-${status}`}
      aria-label={title || t.pending}
      data-approval-id={a.id}
    >
      <div className="cb-card-kicker">
        {approvalKicker(a, t)}
        {pending && risky && <span title={t.highRiskTitle}>{t.highRisk}</span>}
      </div>
      {title && <div className="cb-card-title">{title}</div>}
      {meta && <div className="cb-card-meta">{meta}</div>}
      {(a.detail || a.detailZh) && <pre className="cb-card-detail">{pickZh(env.lang, a.detail, a.detailZh)}</pre>}
      {pending && denying && (
        <div className="cb-card-row">
          <input
            className="cb-card-input"
            aria-label={t.reasonLabel}
            placeholder={t.reasonPlaceholder}
            maxLength={1000}
            value={reason}
            disabled={off}
            autoFocus
            onChange={(e) => setReason(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !off) deny();
            }}
          />
          <button type="button" className="cb-card-btn is-danger" disabled={off} onClick={deny}>
            {t.confirmDenial}
          </button>
        </div>
      )}
      {pending && (
        <div className="cb-card-actions">
          {!denying && (
            <button type="button" className="cb-card-btn" disabled={off} onClick={() => setDenying(true)}>
              {t.deny}
            </button>
          )}
          {!risky && (
            <button
              type="button"
              className="cb-card-btn"
              title={t.alwaysTitle}
              disabled={off}
              onClick={() => run({ decision: "approved", scope: "always" })}
            >
              {t.always}
            </button>
          )}
          {primary === "hold" ? (
            <HoldButton label={t.hold} disabled={off} onDone={() => run({ decision: "approved", scope: "once" })} />
          ) : (
            <button
              type="button"
              className="cb-card-btn is-primary"
              disabled={off}
              onClick={() => run({ decision: "approved", scope: "once" })}
            >
              {primary === "send" ? t.send : primary === "allow" ? t.allow : t.allowOnce}
            </button>
          )}
        </div>
      )}
    </section>
  );
}
