// "Work journal": one day's task outcomes across all bots.
import { useState } from "react";
import { useOp } from "../../core/query";
import { SelectField } from "../../kit/Field";
import { PanelFrame } from "../../kit/PanelFrame";
import { StatusBlock } from "../../kit/StatusBlock";
import type { PanelProps } from "../../shell/panels";
import { JOURNAL_OUTCOMES, outcomeBadge } from "../logic/labels";
import { fill } from "../logic/text";
import { clockTime, localDay } from "../logic/time";
import { Badge, useOversight } from "../parts";

export default function TaskJournalPanel({ session, onClose, onSelect }: PanelProps) {
  const { t, lang, client } = useOversight(session);
  const today = localDay();
  const [day, setDay] = useState(today);
  const [outcome, setOutcome] = useState("");
  const journal = useOp("journal", (signal) => client.journal({ day }, { signal }), [day]);
  const entries = journal.data?.entries ?? [];
  const shown = outcome ? entries.filter((e) => e.outcome === outcome) : entries;
  const c = journal.data?.counts ?? {};
  const completed = c.completed ?? 0;
  const pending = (c.failed ?? 0) + (c.partial ?? 0) + (c.waiting ?? 0);

  return (
    <PanelFrame
      title={t.journal.title}
      onClose={onClose}
      lang={lang}
      size="wide"
    >
      <div className="ov-toolbar">
        <div className="ds-field">
          <label className="ds-field__label" htmlFor="ov-journal-day">
            {t.journal.date}
          </label>
          <input
            id="ov-journal-day"
            type="date"
            className="ds-input"
            value={day}
            max={today}
            onChange={(e) => {
              const v = e.target.value;
              if (/^\d{4}-\d{2}-\d{2}$/.test(v) && v <= today) setDay(v);
            }}
          />
        </div>
        <SelectField
          name="outcome"
          label={t.journal.outcome}
          value={outcome}
          onChange={setOutcome}
          options={[
            { value: "", label: t.journal.all },
            ...JOURNAL_OUTCOMES.map((o) => ({ value: o, label: t.journal.outcomes[o] })),
          ]}
        />
        <button type="button" className="ds-btn ds-btn--sm" onClick={() => void journal.refetch()}>
          {t.journal.refresh}
        </button>
      </div>
      <p className="ov-sub">{fill(t.journal.totals, { n: entries.length, c: completed, p: pending })}</p>
      {journal.isPending ? (
        <StatusBlock kind="loading" lang={lang} title={t.journal.loading} />
      ) : journal.isError ? (
        <StatusBlock kind="error" lang={lang} title={t.journal.error} />
      ) : (
        shown.length === 0 && <StatusBlock kind="empty" lang={lang} title={t.journal.empty} picture="notes" />
      )}
      <ul className="ov-list" aria-label={t.journal.title}>
        {shown.map((e) => (
          <li key={e.id} className="ov-card">
            <div className="ov-row">
              <Badge {...outcomeBadge(e.outcome, t)} />
              <span className="ov-meta ov-grow">
                {e.botName} · {clockTime(e.createdAt)}
              </span>
            </div>
            <div className="ov-detail">{e.summary}</div>
            <div className="ov-row">
              <span className="ov-meta ov-grow">
                {fill(t.journal.steps, { a: e.attempted ?? 0, s: e.succeeded ?? 0, f: e.failed ?? 0 })}
              </span>
              <button
                type="button"
                className="ds-btn ds-btn--sm"
                onClick={() => {
                  onClose();
                  if (e.botId) onSelect(e.botId);
                }}
              >
                {e.nextAction === "retry" ? t.journal.retry : t.journal.openChat}
              </button>
            </div>
          </li>
        ))}
      </ul>
    </PanelFrame>
  );
}
