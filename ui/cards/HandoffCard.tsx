// Work passed between two staff bots: who to whom, its state, and the result or error.
import type { CardEnv } from "../core/cards";
import type { CardCalls } from "./useCardCalls";
import { handoffActive, handoffKicker, type HandoffLike } from "./logic/cards";

export function HandoffCard({ h, env, calls }: { h: HandoffLike; env: CardEnv; calls: CardCalls }) {
  const t = calls.t.handoff;
  const status = h.status ?? "queued";
  const from = h.fromBotId ?? "";
  const to = h.toBotId ?? "";
  const ours = from === env.botId;
  return (
    <section className={`cb-inline-approval cb-handoff-card cb-handoff-${status}`} aria-label={handoffKicker(h, env.botId, t)}>
      <div className="cb-card-kicker">{handoffKicker(h, env.botId, t)}</div>
      <div className="cb-card-title">
        {env.nameOf(from)} → {env.nameOf(to)}
      </div>
      {h.message && <div className="cb-card-body">{h.message.slice(0, 400)}</div>}
      {ours && h.result && <div className="cb-card-body">↩ {h.result.slice(0, 600)}</div>}
      {status !== "done" && h.error && <div className="cb-card-error">{h.error.slice(0, 200)}</div>}
      {handoffActive(h) && (
        <div className="cb-card-actions">
          <button type="button" className="cb-card-btn" disabled={env.sending} onClick={() => env.stopBot(from)}>
            {t.stop}
          </button>
        </div>
      )}
    </section>
  );
}
