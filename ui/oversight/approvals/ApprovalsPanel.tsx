// "Confirm": every pending approval of the workspace, answered here one by one.
import { useEffect, useRef, useState } from "react";
import type { Approval, StaffBot } from "../../core/api/generated/contract";
import { useWorkspace } from "../../core/workspace/context";
import { Avatar } from "../../kit/Avatar";
import { PanelFrame } from "../../kit/PanelFrame";
import type { PanelProps } from "../../shell/panels";
import type { OversightTexts } from "../../i18n/oversight";
import { deciderText, isHighRisk, isSend, rejection, type Resolution } from "../logic/approvals";
import { pick } from "../logic/text";
import { expiryText } from "../logic/time";
import { botName, useOversight } from "../parts";

export default function ApprovalsPanel({ session, onClose }: PanelProps) {
  const { t, lang, client, reloadBot } = useOversight(session);
  const ws = useWorkspace();
  const list = ws.approvals as unknown as Approval[];
  const [rejecting, setRejecting] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);

  const resolve = async (a: Approval, r: Resolution) => {
    setBusy(a.id);
    try {
      await client.resolveApproval(a.id, r);
    } catch {
      // The reload shows the real state: a failed answer leaves the card in place.
    } finally {
      setBusy(null);
      ws.refreshApprovals();
      if (ws.selectedId) reloadBot(ws.selectedId);
    }
  };

  return (
    <PanelFrame
      title={t.approvals.title}
      onClose={onClose}
      lang={lang}
      empty={list.length === 0}
      emptyTitle={t.approvals.empty}
      emptyPicture="checklist"
      size="wide"
    >
      <p className="ov-sub">{t.approvals.sub}</p>
      <ul className="ov-list" aria-label={t.approvals.title}>
        {list.map((a) => (
          <ApprovalCard
            key={a.id}
            a={a}
            t={t}
            lang={lang}
            bot={ws.roster.find((b) => b.id === a.botId) as StaffBot | undefined}
            name={botName(ws.roster, a.botId, lang) ?? a.botId ?? ""}
            busy={busy === a.id}
            rejecting={rejecting === a.id}
            onToggleReject={() => setRejecting((id) => (id === a.id ? null : a.id))}
            onResolve={(r) => {
              if (r.decision === "rejected") setRejecting(null);
              void resolve(a, r);
            }}
          />
        ))}
      </ul>
    </PanelFrame>
  );
}

interface CardProps {
  a: Approval;
  t: OversightTexts;
  lang: "en" | "zh" | "ja" | "ko";
  bot: StaffBot | undefined;
  name: string;
  busy: boolean;
  rejecting: boolean;
  onToggleReject: () => void;
  onResolve: (r: Resolution) => void;
}

function ApprovalCard({ a, t, lang, bot, name, busy, rejecting, onToggleReject, onResolve }: CardProps) {
  const title = pick(lang, a.title, a.titleZh);
  const meta = [expiryText(a.expiresAt, Date.now(), t), deciderText(a)].filter(Boolean).join(" · ");
  return (
    <li className="ov-card" aria-label={title}>
      <div className="ov-row">
        {bot && <Avatar bot={bot} size="md" />}
        <div className="ov-grow">
          <div className="ov-title">{title}</div>
          <div className="ov-meta">{name}</div>
        </div>
      </div>
      {meta && <div className="ov-meta">{meta}</div>}
      {(a.detail || a.detailZh) && <div className="ov-detail">{pick(lang, a.detail, a.detailZh)}</div>}
      <div className="ov-row ov-row--end">
        <button type="button" className="ds-btn ds-btn--sm ds-btn--ghost" disabled={busy} onClick={onToggleReject}>
          {t.approvals.reject}
        </button>
        {!isHighRisk(a) && (
          <button
            type="button"
            className="ds-btn ds-btn--sm"
            title={t.approvals.alwaysTip}
            disabled={busy}
            onClick={() => onResolve({ decision: "approved", scope: "always" })}
          >
            {t.approvals.always}
          </button>
        )}
        <button
          type="button"
          className="ds-btn ds-btn--sm ds-btn--primary"
          disabled={busy}
          onClick={() => onResolve({ decision: "approved", scope: "once" })}
        >
          {isSend(a) ? t.approvals.send : t.approvals.approve}
        </button>
      </div>
      {rejecting && <RejectReason t={t} busy={busy} onSubmit={(reason) => onResolve(rejection(reason))} />}
    </li>
  );
}

function RejectReason({ t, busy, onSubmit }: { t: OversightTexts; busy: boolean; onSubmit: (reason: string) => void }) {
  const [text, setText] = useState("");
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => ref.current?.focus(), []);
  return (
    <div className="ov-row">
      <input
        ref={ref}
        className="ds-input ov-grow"
        maxLength={1000}
        placeholder={t.approvals.reason}
        aria-label={t.approvals.reason}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.nativeEvent.isComposing) {
            e.preventDefault();
            onSubmit(text);
          }
        }}
      />
      <button type="button" className="ds-btn ds-btn--sm ds-btn--danger" disabled={busy} onClick={() => onSubmit(text)}>
        {t.approvals.confirmDenial}
      </button>
    </div>
  );
}
