// An approval that carries an outgoing draft: the fields, and while pending Discard,
// Edit (with the editor) and Send.
import { useState } from "react";
import type { CardEnv } from "../core/cards";
import { failureText, type CardCalls } from "./useCardCalls";
import { draftKicker, statusOf, type ApprovalLike } from "./logic/approval";

export function DraftCard({ a, env, calls }: { a: ApprovalLike; env: CardEnv; calls: CardCalls }) {
  const t = calls.t.draft;
  const draft = a.draft ?? {};
  const channel = draft.channel ?? "email";
  const email = channel === "email";
  const social = channel === "x";
  const status = statusOf(a);
  const pending = status === "pending";
  const [busy, setBusy] = useState(false);
  const [editing, setEditing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [form, setForm] = useState({ to: "", subject: "", body: "" });
  const off = busy || env.sending;
  const toLabel = channel === "slack" ? t.channel : t.to;

  const decide = (decision: "approved" | "rejected") => {
    setBusy(true);
    void calls.decide(a.id, { decision }).finally(() => setBusy(false));
  };
  const save = async () => {
    setBusy(true);
    setError(null);
    try {
      await calls.editDraft(a.id, {
        body: form.body,
        ...(social ? {} : { to: form.to }),
        ...(email ? { subject: form.subject } : {}),
      });
      setEditing(false);
    } catch (e) {
      setError(failureText(e, env.lang.startsWith("zh")));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section
      className={`cb-inline-approval cb-draft-card cb-inline-approval-${status}`}
      aria-label={draftKicker(a, t)}
      data-approval-id={a.id}
    >
      <div className="cb-card-kicker">{draftKicker(a, t)}</div>
      {editing ? (
        <div className="cb-draft-form">
          {!social && (
            <label className="cb-card-field">
              <span>{toLabel}</span>
              <input
                className="cb-card-input"
                maxLength={320}
                value={form.to}
                disabled={off}
                onChange={(e) => setForm({ ...form, to: e.target.value })}
              />
            </label>
          )}
          {email && (
            <label className="cb-card-field">
              <span>{t.subject}</span>
              <input
                className="cb-card-input"
                maxLength={300}
                value={form.subject}
                disabled={off}
                onChange={(e) => setForm({ ...form, subject: e.target.value })}
              />
            </label>
          )}
          <label className="cb-card-field">
            <span>{t.body}</span>
            <textarea
              className="cb-card-input"
              rows={8}
              value={form.body}
              disabled={off}
              onChange={(e) => setForm({ ...form, body: e.target.value })}
            />
          </label>
          {error && (
            <div className="cb-card-error" role="alert">
              {error}
            </div>
          )}
          <div className="cb-card-actions">
            <button type="button" className="cb-card-btn" disabled={off} onClick={() => setEditing(false)}>
              {t.cancel}
            </button>
            <button
              type="button"
              className="cb-card-btn is-primary"
              disabled={off || !form.body.trim()}
              onClick={() => void save()}
            >
              {t.save}
            </button>
          </div>
        </div>
      ) : (
        <>
          <dl className="cb-draft-fields">
            <dt>{t.channel}</dt>
            <dd>{t.channels[channel] ?? channel}</dd>
            {!social && (
              <>
                <dt>{toLabel}</dt>
                <dd>{draft.to ?? ""}</dd>
              </>
            )}
            {email && draft.subject && (
              <>
                <dt>{t.subject}</dt>
                <dd>{draft.subject}</dd>
              </>
            )}
          </dl>
          <pre className="cb-card-detail">{draft.body ?? ""}</pre>
          {status === "approved" && a.executed?.ok === false && (
            <div className="cb-card-error">{a.executed.detail}</div>
          )}
          {error && (
            <div className="cb-card-error" role="alert">
              {error}
            </div>
          )}
          {pending && (
            <div className="cb-card-actions">
              <button type="button" className="cb-card-btn" disabled={off} onClick={() => decide("rejected")}>
                {t.discard}
              </button>
              <button
                type="button"
                className="cb-card-btn"
                disabled={off}
                onClick={() => {
                  setForm({ to: draft.to ?? "", subject: draft.subject ?? "", body: draft.body ?? "" });
                  setError(null);
                  setEditing(true);
                }}
              >
                {t.edit}
              </button>
              <button type="button" className="cb-card-btn is-primary" disabled={off} onClick={() => decide("approved")}>
                {t.send}
              </button>
            </div>
          )}
        </>
      )}
    </section>
  );
}
