// One app: its tile, name, badges, description, secret field, instructions and button.
import { useVisibleNow } from "./useNow";
import type { AppsData } from "./useApps";
import { InstructionsEditor } from "./InstructionsEditor";
import {
  buttonLabel,
  cardBadges,
  cardDescription,
  cardName,
  lastUsedText,
  secretField,
  showsInstructions,
  type Card,
} from "./logic";

const STATE_TONE: Record<string, string> = {
  connected: "ok",
  needs_auth: "warn",
  error: "bad",
  loading: "info",
  not_connected: "muted",
  unavailable: "muted",
  demo: "info",
};

export function AppCard({ card, d, highlight }: { card: Card; d: AppsData; highlight?: boolean }) {
  const { t, lang } = d;
  const now = useVisibleNow();
  const secret = secretField(card);
  const name = cardName(card, lang);
  return (
    <li className="ap-card" data-app={card.id} data-highlight={highlight || undefined}>
      <div className="ap-tile" style={{ background: card.brandColor || "#64748b" }} aria-hidden="true">
        {Array.from(card.icon ?? "").slice(0, 3).join("")}
      </div>
      <div className="ap-main">
        <div className="ap-title">
          <strong>{name}</strong>
          {cardBadges(card).map((b, i) =>
            b.kind === "state" ? (
              <span key={i} className="ap-badge ap-pill" data-tone={STATE_TONE[b.state] ?? "muted"} title={b.detail}>
                <span className="ap-pill-dot" aria-hidden="true" />
                {t.states[b.state as keyof typeof t.states] ?? b.state}
              </span>
            ) : (
              <span key={i} className="ap-badge" data-tone={b.tone}>
                {t.badges[b.key]}
              </span>
            ),
          )}
        </div>
        <p className="ap-desc">{cardDescription(card, lang, t)}</p>
        {card.lastUsedAt && (
          <p className="ap-muted">{t.lastUsed.replace("{age}", lastUsedText(card.lastUsedAt, now, t, lang))}</p>
        )}
        {secret && (
          <input
            type="password"
            className="ds-input ap-secret"
            autoComplete="off"
            placeholder={t.secrets[secret]}
            aria-label={t.secrets[secret]}
            value={d.secrets[card.id] ?? ""}
            onChange={(e) => d.setSecret(card.id, e.target.value)}
          />
        )}
        {showsInstructions(card) && (
          <InstructionsEditor
            stored={d.instructions[card.id]}
            t={t.instructions}
            onSave={(text) => d.saveInstructions(card.id, text)}
          />
        )}
      </div>
      <button
        type="button"
        className={card.connected ? "ds-btn ds-btn--sm" : "ds-btn ds-btn--sm ds-btn--primary"}
        disabled={d.busyId === card.id}
        aria-label={`${buttonLabel(card, t)} ${name}`}
        onClick={() => void d.act(card)}
      >
        {buttonLabel(card, t)}
      </button>
    </li>
  );
}
