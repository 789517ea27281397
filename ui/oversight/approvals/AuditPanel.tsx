// "Audit log": the service's record of every decision, send and block.
import { useMemo, useState } from "react";
import type { AuditEntry } from "../../core/api/generated/contract";
import { useOp } from "../../core/query";
import { useWorkspace } from "../../core/workspace/context";
import { SelectField } from "../../kit/Field";
import { PanelFrame } from "../../kit/PanelFrame";
import { StatusBlock } from "../../kit/StatusBlock";
import type { PanelProps } from "../../shell/panels";
import { auditBadge } from "../logic/labels";
import { absoluteTime } from "../logic/time";
import { Badge, botName, useOversight } from "../parts";

export default function AuditPanel({ session, onClose }: PanelProps) {
  const { t, lang, client, zone } = useOversight(session);
  const ws = useWorkspace();
  const [botId, setBotId] = useState("");
  const [event, setEvent] = useState("");
  const log = useOp(
    "auditLog",
    async (signal) => {
      const query = botId ? { limit: 200, botId } : { limit: 200 };
      return (await client.auditLog(query, { signal })).entries ?? [];
    },
    [botId],
    // A failed load keeps the entries shown before.
    { keepPrevious: true },
  );
  const entries: AuditEntry[] = useMemo(() => log.data ?? [], [log.data]);
  const events = useMemo(() => [...new Set(entries.map((e) => e.event ?? ""))].filter(Boolean).sort(), [entries]);
  const shown = event ? entries.filter((e) => e.event === event) : entries;
  const bots = session.data.bots;

  return (
    <PanelFrame
      title={t.audit.title}
      onClose={onClose}
      lang={lang}
      size="wide"
      data={log.data === undefined ? log : undefined}
    >
      <p className="ov-sub">{t.audit.sub}</p>
      <div className="ov-toolbar">
        <SelectField
          name="botId"
          label={t.audit.bot}
          value={botId}
          onChange={setBotId}
          options={[
            { value: "", label: t.audit.allBots },
            ...bots.map((b) => ({ value: b.id, label: botName(ws.roster, b.id, lang) ?? b.id })),
          ]}
        />
        <SelectField
          name="event"
          label={t.audit.event}
          value={event}
          onChange={setEvent}
          options={[
            { value: "", label: t.audit.allEvents },
            ...events.map((e) => ({ value: e, label: auditBadge(e, t).label })),
          ]}
        />
        <button type="button" className="ds-btn ds-btn--sm" onClick={() => void log.refetch()}>
          {t.audit.refresh}
        </button>
      </div>
      {shown.length === 0 && <StatusBlock kind="empty" lang={lang} title={t.audit.empty} picture="notes" />}
      <ul className="ov-list" aria-label={t.audit.title}>
        {shown.map((e) => {
          const badge = auditBadge(e.event, t);
          return (
            <li key={e.id} className="ov-card">
              <div className="ov-row">
                <Badge {...badge} />
                <span className="ov-grow ov-detail">{e.summary}</span>
              </div>
              <div className="ov-meta">
                {botName(ws.roster, e.botId, lang) ?? e.actor ?? ""} · {absoluteTime(e.at, lang, zone)}
              </div>
            </li>
          );
        })}
      </ul>
    </PanelFrame>
  );
}
