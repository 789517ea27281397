// Above the composer: the first pending approvals of this bot with a quick decision
// each, and "See all" when more wait.
import { useState } from "react";
import type { CardEnv } from "../core/cards";
import { pickZh } from "./pick";
import { useCardCalls } from "./useCardCalls";
import { dockShare, isSendKind, type ApprovalLike } from "./logic/approval";

export function ConsentDock({ approvals, env }: { approvals: ApprovalLike[]; env: CardEnv }) {
  const calls = useCardCalls(env);
  const t = calls.t.dock;
  const [busy, setBusy] = useState(false);
  // Without the approvals panel "See all" lists every one here.
  const [all, setAll] = useState(false);
  const share = dockShare(approvals);
  const shown = all ? approvals : share.shown;
  const seeAll = share.seeAll && !all;
  if (shown.length === 0) return null;
  const off = busy || env.sending;
  const decide = (id: string, decision: "approved" | "rejected") => {
    setBusy(true);
    void calls.decide(id, { decision }).finally(() => setBusy(false));
  };
  return (
    <section className="cb-consent-dock" aria-label={t.label}>
      <div className="cb-consent-label">{t.label}</div>
      {shown.map((a) => (
        <div key={a.id} className="cb-consent-item" data-approval-id={a.id}>
          <div className="cb-consent-text">
            <div className="cb-card-title">{pickZh(env.lang, a.title, a.titleZh) || a.id}</div>
            <div className="cb-card-meta">{pickZh(env.lang, a.detail, a.detailZh).slice(0, 160)}</div>
          </div>
          <button type="button" className="cb-card-btn" disabled={off} onClick={() => decide(a.id, "rejected")}>
            {a.draft ? t.discard : t.deny}
          </button>
          <button type="button" className="cb-card-btn is-primary" disabled={off} onClick={() => decide(a.id, "approved")}>
            {isSendKind(a.kind) ? t.sendThis : t.allowOnce}
          </button>
        </div>
      ))}
      {seeAll && (
        <button type="button" className="cb-link-btn cb-consent-all" onClick={calls.openApprovals ?? (() => setAll(true))}>
          {t.seeAll}
        </button>
      )}
    </section>
  );
}
