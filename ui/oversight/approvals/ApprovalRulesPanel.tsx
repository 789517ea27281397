// "Always-allow rules": the standing grants "Always allow" created, with revoke.
import { useState } from "react";
import { useOp } from "../../core/query";
import { useWorkspace } from "../../core/workspace/context";
import { PanelFrame } from "../../kit/PanelFrame";
import type { PanelProps } from "../../shell/panels";
import { pick } from "../logic/text";
import { fullStamp } from "../logic/time";
import { botName, errorText, useOversight } from "../parts";

export default function ApprovalRulesPanel({ session, onClose }: PanelProps) {
  const { t, lang, client, zone, invalidate } = useOversight(session);
  const ws = useWorkspace();
  const rules = useOp("approvalRules", async (signal) => (await client.approvalRules({}, { signal })).rules ?? [], []);
  const [revoking, setRevoking] = useState<string | null>(null);
  const [failure, setFailure] = useState<unknown>(null);
  const list = rules.data ?? [];
  const loadError = rules.isError && !rules.isFetching ? rules.error : null;
  const shownError = failure ?? loadError;

  const revoke = async (id: string) => {
    if (revoking) return;
    setRevoking(id);
    setFailure(null);
    try {
      await client.revokeApprovalRule(id);
      invalidate("approvalRules");
      ws.refreshApprovals();
    } catch (e) {
      setFailure(e);
    } finally {
      setRevoking(null);
    }
  };

  return (
    <PanelFrame
      title={t.rules.title}
      onClose={onClose}
      lang={lang}
      size="wide"
      closeLabel={t.rules.close}
      footer={
        <button type="button" className="ds-btn ds-btn--sm" onClick={onClose}>
          {t.rules.close}
        </button>
      }
    >
      <p className="ov-sub">{t.rules.sub}</p>
      {shownError !== null && (
        <p className="ov-alert" role="alert">
          {errorText(shownError, lang)}
        </p>
      )}
      {rules.isPending ? (
        <p className="ov-meta">{t.rules.loading}</p>
      ) : list.length === 0 && !rules.isError ? (
        <p className="ov-meta">{t.rules.empty}</p>
      ) : (
        <ul className="ov-list" aria-label={t.rules.title}>
          {list.map((r) => {
            const title = lang === "zh" && r.titleZh ? r.titleZh : r.title;
            const detail = pick(lang, r.detail, r.detailZh);
            return (
              <li key={r.id} className="ov-card">
                <div className="ov-row">
                  <div className="ov-grow">
                    <div className="ov-title">{title}</div>
                    <div className="ov-meta">
                      {botName(ws.roster, r.botId, "en") ?? r.botId} · {fullStamp(r.resolvedAt, lang, zone)}
                    </div>
                  </div>
                  <button
                    type="button"
                    className="ds-btn ds-btn--sm"
                    aria-busy={revoking === r.id || undefined}
                    onClick={() => void revoke(r.id)}
                  >
                    {revoking === r.id ? t.rules.revoking : t.rules.revoke}
                  </button>
                </div>
                {detail && <div className="ov-detail">{detail}</div>}
              </li>
            );
          })}
        </ul>
      )}
    </PanelFrame>
  );
}
