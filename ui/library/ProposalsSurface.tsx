// Always-allow rule changes a bot proposed; nothing takes effect until confirmed.
import { libraryTexts } from "../i18n/library";
import { PanelFrame } from "../kit/PanelFrame";
import { StatusBlock } from "../kit/StatusBlock";
import type { PanelProps } from "../shell/panels";
import { proposalSentence } from "./rules";
import { errorText } from "../core/api/errors";
import { useSurface } from "./useSurface";
import "./library.css";

export default function ProposalsSurface({ session, arg, selectedId, onClose }: PanelProps) {
  const { client, lang } = session;
  const t = libraryTexts(lang).proposals;
  const botId = [arg, selectedId].find((id) => id && session.data.bots.some((b) => b.id === id));
  const s = useSurface("allowRuleProposals", (signal) => client.allowRuleProposals({ botId }, { signal }), [botId]);
  const proposals = s.data.data?.proposals ?? [];

  return (
    <PanelFrame title={t.title} onClose={onClose} lang={lang} data={s.data.isPending ? s.data : undefined}>
      {s.error ? <StatusBlock kind="error" lang={lang} title={errorText(s.error)} /> : null}
      <p className="lib-muted">{t.intro}</p>
      {proposals.length === 0 && !s.error ? (
        <StatusBlock kind="empty" lang={lang} picture="checklist" title={t.emptyTitle} detail={t.emptyDetail} />
      ) : (
        <ul className="lib-list">
          {proposals.map((p) => {
            const [before, after] = proposalSentence(p, t);
            return (
              <li key={p.id} className="lib-card">
                <p>
                  {before}
                  <strong>{p.summary}</strong>
                  {after}
                </p>
                {(p.status ?? "pending") === "pending" && (
                  <div className="lib-actions">
                    <button type="button" className="ds-btn" disabled={s.busy} onClick={() => void s.act(() => client.rejectAllowRule(p.id))}>
                      {t.reject}
                    </button>
                    <button
                      type="button"
                      className="ds-btn ds-btn--primary"
                      disabled={s.busy}
                      onClick={() => void s.act(() => client.confirmAllowRule(p.id))}
                    >
                      {t.confirm}
                    </button>
                  </div>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </PanelFrame>
  );
}
