// The team: which bot takes every task first, and the hand-offs between the bots.
import { useState } from "react";
import type { StaffBot, TeammateHandoff } from "../core/api/generated/contract";
import { useOp } from "../core/query";
import { fill } from "../i18n/fill";
import type { AccountTexts } from "../i18n/account";
import { PanelFrame } from "../kit/PanelFrame";
import type { PanelProps } from "../shell/panels";
import { handoffView, latestHandoffs } from "./logic";
import { failureText, useAccountTexts } from "./parts";

type Handoff = TeammateHandoff & { createdAt?: string };

export default function TeamPanel({ session, onClose, selectedId, onSelect }: PanelProps) {
  const { t, lang } = useAccountTexts(session);
  const tt = t.team;
  const { client } = session;
  const team = useOp("team", (signal) => client.team(undefined, { signal }), []);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const bots = team.data?.bots ?? [];
  const primary = team.data?.primaryBotId ?? "";
  const nameOf = (id: string | undefined) => {
    const b = bots.find((x) => x.id === id);
    return b ? botLabel(b, lang === "zh") : (id ?? "");
  };

  const choose = async (botId: string) => {
    setBusy(true);
    setError(null);
    try {
      await client.setPrimaryBot(botId);
      await team.refetch();
    } catch (e) {
      setError(failureText(e, lang));
    } finally {
      setBusy(false);
    }
  };
  const stop = async (botId: string) => {
    setBusy(true);
    // Stopping never reports a failure: whatever still runs shows in the list.
    await client.stopBot(botId).catch(() => undefined);
    if (selectedId) onSelect(selectedId);
    await team.refetch().catch(() => undefined);
    setBusy(false);
  };

  return (
    <PanelFrame title={tt.title} onClose={onClose} lang={lang} data={team} closeLabel={t.close}>
      <section className="ac-form">
        <label className="ds-field__label" htmlFor="ac-primary">
          {tt.primary}
        </label>
        <p className="ac-hint">{tt.primaryText}</p>
        <select
          id="ac-primary"
          className="ds-input"
          value={primary}
          disabled={busy}
          onChange={(e) => void choose(e.target.value)}
        >
          {!primary && (
            <option value="" disabled>
              {tt.choose}
            </option>
          )}
          {bots.map((b) => (
            <option key={b.id} value={b.id}>
              {botLabel(b, lang === "zh")}
              {roleOf(b, lang === "zh") ? ` — ${roleOf(b, lang === "zh")}` : ""}
            </option>
          ))}
        </select>
        {error && (
          <p className="ac-error" role="alert">
            {error}
          </p>
        )}
      </section>
      <h3 className="ac-sub">{tt.handoffs}</h3>
      <HandoffList
        t={tt}
        list={latestHandoffs((team.data?.handoffs ?? []) as Handoff[])}
        nameOf={nameOf}
        busy={busy}
        onStop={(id) => void stop(id)}
      />
    </PanelFrame>
  );
}

function botLabel(b: StaffBot, zh: boolean): string {
  return (zh && b.nameZh ? b.nameZh : b.name) || b.id;
}

function roleOf(b: StaffBot, zh: boolean): string {
  return (zh && b.roleZh ? b.roleZh : b.role) ?? "";
}

interface ListProps {
  t: AccountTexts["team"];
  list: Handoff[];
  nameOf(id: string | undefined): string;
  busy: boolean;
  onStop(botId: string): void;
}

function HandoffList({ t, list, nameOf, busy, onStop }: ListProps) {
  if (list.length === 0) return <p className="ac-hint">{t.none}</p>;
  const label = <K extends string>(table: Record<K, string>, key: string | undefined) =>
    key && key in table ? table[key as K] : (key ?? "");
  return (
    <ul className="ac-list" aria-label={t.handoffs}>
      {list.map((h, i) => {
        const v = handoffView(h);
        return (
          <li key={h.id ?? i} className="ac-card">
            <div className="ac-row">
              <span className="ac-grow ac-title">
                {nameOf(h.fromBotId)} → {nameOf(h.toBotId)}
              </span>
              <span className="ac-chip">{label(t.priority, h.priority)}</span>
              <span className="ac-chip" data-status={h.status}>
                {label(t.status, h.status)}
              </span>
              {v.hop !== null && <span className="ac-chip">{fill(t.hop, { n: v.hop })}</span>}
              {v.stoppable && (
                <button type="button" className="ds-btn ds-btn--sm" disabled={busy} onClick={() => onStop(h.fromBotId!)}>
                  {t.stop}
                </button>
              )}
            </div>
            {v.message && <div className="ac-detail">{v.message}</div>}
            {v.result && <div className="ac-detail">↩ {v.result}</div>}
            {v.error && <div className="ac-error">{v.error}</div>}
          </li>
        );
      })}
    </ul>
  );
}
