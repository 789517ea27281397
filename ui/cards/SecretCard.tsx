// A secret the bot asks for: a password field while pending; the value goes straight
// to the service and is kept nowhere in the view.
import { useState } from "react";
import type { CardEnv } from "../core/cards";
import { failureText, type CardCalls } from "./useCardCalls";

export interface SecretLike {
  id: string;
  label?: string;
  reason?: string;
  status?: string;
  key?: string;
  cancellable?: boolean;
}

export function SecretCard({ s, env, calls }: { s: SecretLike; env: CardEnv; calls: CardCalls }) {
  const t = calls.t.secret;
  const [value, setValue] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const status = s.status ?? "pending";
  const off = busy || env.sending;
  const label = s.label ?? "";

  const answer = async (a: { value: string } | { cancel: true }) => {
    setBusy(true);
    setError(null);
    try {
      await calls.answerSecret(s.id, a);
    } catch (e) {
      setError(failureText(e, env.lang.startsWith("zh")));
    } finally {
      setBusy(false);
    }
  };
  const submit = () => {
    if (!value || off) return;
    const given = value;
    setValue("");
    void answer({ value: given });
  };

  return (
    <section className="cb-inline-approval cb-secret-card" aria-label={`${t.kicker}: ${label}`} data-secret-id={s.id}>
      <div className="cb-card-kicker">{t.kicker}</div>
      <div className="cb-card-title">{label}</div>
      {s.reason && <div className="cb-card-meta">{s.reason}</div>}
      <div className="cb-card-note">{t.note}</div>
      {status === "pending" ? (
        <form
          className="cb-card-row"
          onSubmit={(e) => {
            e.preventDefault();
            submit();
          }}
        >
          <input
            className="cb-card-input"
            type="password"
            autoComplete="off"
            aria-label={t.inputLabel(label)}
            value={value}
            disabled={off}
            onChange={(e) => setValue(e.target.value)}
          />
          {s.cancellable !== false && (
            <button type="button" className="cb-card-btn" disabled={off} onClick={() => void answer({ cancel: true })}>
              {t.cancel}
            </button>
          )}
          <button type="submit" className="cb-card-btn is-primary" disabled={off || !value}>
            {t.save}
          </button>
        </form>
      ) : status === "provided" ? (
        <div className="cb-card-done">
          {t.saved} <code>{s.key}</code>
        </div>
      ) : (
        <div className="cb-card-done">{t.cancelled}</div>
      )}
      {error && (
        <div className="cb-card-error" role="alert">
          {error}
        </div>
      )}
    </section>
  );
}
