// The connected computers: which are online, and one command or coding turn sent
// to several of them at once, each answer in its own card.
import { useCallback, useMemo, useState } from "react";
import { errorText } from "../core/api/errors";
import { useOp } from "../core/query";
import type { WorkspaceSession } from "../core/session/types";
import { computerTexts, fill } from "../i18n/computer";
import { OutputCardView } from "./OutputCardView";
import { AGENT_POLL_MS, machineLabel, machineStatus, nodeName, sortNodes, WAIT_CHOICES, withoutScheme, type JobKind } from "./rules";
import { useFanOut } from "./useFanOut";
import "./devices.css";

interface Props {
  session: WorkspaceSession;
  botId?: string;
  threadId?: string;
}

export function DevicesPanel({ session, botId, threadId }: Props) {
  const t = computerTexts(session.lang).machines;
  const status = useOp("agentStatus", (signal) => session.client.agentStatus({}, { signal }), [], { pollMs: AGENT_POLL_MS });
  const nodes = useMemo(() => sortNodes(status.data?.nodes ?? []), [status.data]);
  const online = useMemo(() => new Set(nodes.filter((n) => n.online).map((n) => n.nodeId)), [nodes]);
  const byId = useMemo(() => new Map(nodes.map((n) => [n.nodeId, n])), [nodes]);
  const labelOf = useCallback((id: string) => machineLabel(byId.get(id), id), [byId]);
  const [picked, setPicked] = useState<string[]>([]);
  const [kind, setKind] = useState<JobKind>("exec");
  const [wait, setWait] = useState(10);
  const [split, setSplit] = useState(false);
  const [text, setText] = useState("");
  const [texts, setTexts] = useState<Record<string, string>>({});
  const fan = useFanOut(session, t, labelOf);

  if (status.isError && !status.isFetching) return <p className="dev-alert" role="alert">{errorText(status.error)}</p>;
  if (!status.data) return <p className="dev-muted">{t.loading}</p>;

  // Selected machines that went offline drop out of the selection.
  const selected = picked.filter((id) => online.has(id));
  const common = { online, kind, botId, threadId, timeoutMinutes: wait, text: "" };
  const start = () => void fan.run({ ...common, nodeIds: selected, split, text, texts });
  const allPicked = online.size > 0 && selected.length === online.size;
  const cloud = status.data.cloudComputer;
  const summary =
    (nodes.length ? fill(t.summary, { online: online.size, total: nodes.length }) : t.none) +
    (cloud ? (cloud === "online" ? t.cloudOnline : t.cloudOffline) : "");

  return (
    <section className="dev-panel" aria-label={t.title}>
      <header className="dev-head">
        <h3>{t.title}</h3>
      </header>
      <p className="dev-muted">
        {summary}
        {online.size > 0 && (
          <>
            {" · "}
            <button type="button" className="dev-link" onClick={() => setPicked(allPicked ? [] : [...online])}>
              {allPicked ? t.clear : fill(t.selectAll, { n: online.size })}
            </button>
          </>
        )}
      </p>
      {nodes.length === 0 && <p className="dev-muted">{status.data.configured ? t.configuredEmpty : t.unconfigured}</p>}
      <ul className="dev-list">
        {nodes.map((n) => {
          const name = nodeName(n);
          return (
            <li key={n.nodeId} className="dev-row">
              <input
                type="checkbox"
                aria-label={fill(t.select, { name })}
                disabled={!n.online}
                checked={selected.includes(n.nodeId)}
                onChange={(e) => setPicked((p) => (e.target.checked ? [...p, n.nodeId] : p.filter((x) => x !== n.nodeId)))}
              />
              <span className="dev-dot" data-online={!!n.online} aria-hidden="true" />
              <span className="dev-row__text">
                <span>
                  <strong>{name}</strong>
                  {status.data.primary?.nodeId === n.nodeId && <span className="dev-tag">{t.primary}</span>}
                </span>
                <span className="dev-muted">{machineStatus(n, Date.now(), t)}</span>
              </span>
              {n.publicBase && (
                <a href={n.publicBase} target="_blank" rel="noopener noreferrer">
                  {withoutScheme(n.publicBase)}
                </a>
              )}
            </li>
          );
        })}
      </ul>
      {selected.length > 0 && (
        <div className="dev-fan">
          <div className="dev-fan__row" role="radiogroup" aria-label={t.kind}>
            {(["exec", "acp"] as const).map((k) => (
              <label key={k}>
                <input type="radio" name="dev-kind" checked={kind === k} onChange={() => setKind(k)} /> {t[k]}
              </label>
            ))}
            {kind === "acp" && (
              <label>
                {t.waitUpTo}{" "}
                <select value={wait} onChange={(e) => setWait(Number(e.target.value))}>
                  {WAIT_CHOICES.map((m) => (
                    <option key={m} value={m}>
                      {fill(t.minutes, { n: m })}
                    </option>
                  ))}
                </select>
              </label>
            )}
          </div>
          <div className="dev-fan__row" role="radiogroup" aria-label={t.dispatch}>
            <label>
              <input type="radio" name="dev-split" checked={!split} onChange={() => setSplit(false)} /> {t.same}
            </label>
            <label>
              <input type="radio" name="dev-split" checked={split} onChange={() => setSplit(true)} /> {t.split}
            </label>
          </div>
          {split ? (
            <>
              {selected.map((id) => (
                <label key={id} className="dev-fan__split">
                  <span>{labelOf(id)}</span>
                  <input
                    className="ds-input"
                    placeholder={kind === "exec" ? t.splitExec : t.splitAcp}
                    value={texts[id] ?? ""}
                    onChange={(e) => setTexts((x) => ({ ...x, [id]: e.target.value }))}
                  />
                </label>
              ))}
              <button type="button" className="ds-btn ds-btn--primary" disabled={fan.running} onClick={start}>
                {t.runEach}
              </button>
            </>
          ) : (
            <div className="dev-fan__row">
              <input
                className="ds-input"
                placeholder={kind === "exec" ? t.placeholderExec : t.placeholderAcp}
                value={text}
                onChange={(e) => setText(e.target.value)}
                onKeyDown={(e) => e.key === "Enter" && !fan.running && text.trim() && start()}
              />
              <button type="button" className="ds-btn ds-btn--primary" disabled={fan.running || !text.trim()} onClick={start}>
                {t.runAll}
              </button>
            </div>
          )}
          <details className="dev-muted">
            <summary>{t.howTitle}</summary>
            {kind === "exec" ? t.howExec : t.howAcp}
          </details>
        </div>
      )}
      {(fan.progress || fan.running) && (
        <p className="dev-progress" role="status">
          {fan.progress}
          {fan.running && (
            <button type="button" className="ds-btn ds-btn--sm ds-btn--ghost" onClick={fan.stop}>
              {t.stopWaiting}
            </button>
          )}
          {!fan.running && fan.failedCount > 0 && (
            <button type="button" className="ds-btn ds-btn--sm" onClick={fan.retryFailed}>
              {fill(t.retryFailed, { n: fan.failedCount })}
            </button>
          )}
        </p>
      )}
      <ul className="dev-cards">
        {fan.cards.map((c) => (
          <OutputCardView
            key={c.nodeId}
            card={c}
            label={labelOf(c.nodeId)}
            t={t}
            canAsk={!fan.running && online.has(c.nodeId)}
            onAsk={(q) => void fan.followUp(common, c.nodeId, q)}
          />
        ))}
      </ul>
    </section>
  );
}
