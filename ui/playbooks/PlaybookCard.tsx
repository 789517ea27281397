// One desk in the gallery: dot, title, badge, text, meta line and its buttons.
import { forwardRef } from "react";
import type { PlaybookTexts } from "../i18n/playbooks";
import type { Playbook } from "./catalogue";
import type { CardView } from "./gallery";

interface Props {
  p: Playbook;
  view: CardView;
  zh: boolean;
  highlighted: boolean;
  t: PlaybookTexts["gallery"];
  onHire: () => void;
  onConnect: () => void;
}

export const PlaybookCard = forwardRef<HTMLLIElement, Props>(function PlaybookCard(
  { p, view, zh, highlighted, t, onHire, onConnect },
  ref,
) {
  const badge = { wont: t.badgeWont, ready: t.badgeReady, connect: t.badgeConnect }[view.badge];
  const meta =
    view.meta.connectors + (view.meta.approval ? t.metaApproval : "") + (view.meta.featured ? t.metaFeatured : "");
  const title = zh ? p.titleZh : p.title;
  return (
    <li
      ref={ref}
      className={`pb-card${highlighted ? " is-highlighted" : ""}`}
      data-playbook={p.id}
      data-status={p.status}
      aria-current={highlighted ? "true" : undefined}
    >
      <div className="pb-card-head">
        <span className="pb-dot" style={{ background: p.color }} aria-hidden="true" />
        <strong className="pb-title">{title}</strong>
        <span className={`pb-badge pb-badge--${view.badge}`}>{badge}</span>
      </div>
      <p className="pb-text">{zh ? view.text.zh : view.text.en}</p>
      <p className="pb-meta">{meta}</p>
      <div className="pb-actions">
        <button
          type="button"
          className="ds-btn ds-btn--primary ds-btn--sm"
          disabled={view.primary.disabled}
          onClick={onHire}
          aria-label={`${t[view.primary.label]} · ${title}`}
        >
          {t[view.primary.label]}
        </button>
        {view.connect ? (
          <button type="button" className="ds-btn ds-btn--ghost ds-btn--sm" onClick={onConnect}>
            {t.connect}
          </button>
        ) : null}
      </div>
    </li>
  );
});
