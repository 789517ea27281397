// The Features tab: each of the service's capabilities with its state, key source,
// today's use, quota, seven-day spark line and breaker (with Resume).
import { useCallback, useEffect, useMemo, useState } from "react";
import type { BotApiClient } from "../core/api/client";
import type { Capability, CapabilityDay } from "../core/api/generated/contract";
import { appsTexts } from "../i18n/apps";
import type { Lang } from "../i18n/index";
import { useVisibleInterval } from "../kit/useVisibleInterval";
import { anyOpen, breakerLapsed, breakerText, callsOf, metaLine, quotaMeter, spark, summary } from "./logic";
import "./capabilities.css";

const STATE_TONE: Record<string, string> = { ready: "ok", degraded: "warn", unavailable: "bad", needs_key: "warn" };

function messageOf(e: unknown): string {
  return e && typeof e === "object" && "message" in e ? String((e as { message: unknown }).message) : String(e);
}

export default function CapabilitiesPanel({ client, lang }: { client: BotApiClient; lang: Lang }) {
  const t = useMemo(() => appsTexts(lang).features, [lang]);
  const [caps, setCaps] = useState<Capability[] | null>(null);
  const [history, setHistory] = useState<CapabilityDay[]>([]);
  const [fallback, setFallback] = useState(false);
  const [loading, setLoading] = useState(false);
  const [resuming, setResuming] = useState<string | null>(null);
  const [error, setError] = useState("");
  const [now, setNow] = useState(() => Date.now());

  const load = useCallback(
    async (refresh: boolean) => {
      setLoading(true);
      try {
        const r = await client.capabilities(refresh ? { refresh: true } : {});
        setCaps(r.capabilities ?? []);
        setHistory(r.history ?? []);
        setFallback(r.serviceFallback === true);
        setError("");
      } catch (e) {
        setError(messageOf(e));
      } finally {
        setLoading(false);
      }
    },
    [client],
  );
  useEffect(() => void load(false), [load]);

  // Count down while a breaker is open; read again once its time has passed.
  const open = caps ? anyOpen(caps) : false;
  useVisibleInterval(() => setNow(Date.now()), open ? 1000 : null);
  useEffect(() => {
    if (caps && !loading && breakerLapsed(caps, now)) void load(false);
  }, [caps, now, loading, load]);

  const resume = async (kind: string) => {
    setResuming(kind);
    try {
      const r = await client.resetCapability(kind);
      setCaps(r.capabilities ?? []);
      setHistory(r.history ?? history);
      setError("");
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setResuming(null);
    }
  };

  const sum = summary(caps ?? []);
  return (
    <div className="cp-panel">
      <div className="cp-head">
        <p className="cp-lead">
          {t.lead}
          {fallback ? t.leadOn : t.leadOff}
        </p>
        <button type="button" className="ds-btn ds-btn--sm" disabled={loading} onClick={() => void load(true)}>
          {loading ? t.checking : t.recheck}
        </button>
      </div>
      {error && (
        <p className="cp-error" role="alert">
          {error}
        </p>
      )}
      {caps === null ? (
        <p className="cp-muted">{t.loading}</p>
      ) : (
        <>
          <p className="cp-summary" data-testid="capabilities-summary">
            <span>
              <strong>{sum.calls}</strong> {t.callsToday}
            </span>
            <span>
              {t.serviceKey} <strong>{sum.service}</strong>
            </span>
            <span>
              {t.member} <strong>{sum.member}</strong>
            </span>
            <span data-marked={sum.failed > 0 || undefined}>
              {t.failed} <strong>{sum.failed}</strong>
            </span>
            <span data-marked={sum.paused > 0 || undefined}>
              {t.paused} <strong>{sum.paused}</strong>
            </span>
          </p>
          <ul className="cp-list">
            {caps.map((c) => (
              <CapabilityRow
                key={c.kind}
                c={c}
                t={t}
                lang={lang}
                now={now}
                history={history}
                resuming={resuming === c.kind}
                onResume={() => void resume(c.kind)}
              />
            ))}
          </ul>
        </>
      )}
    </div>
  );
}

function CapabilityRow(p: {
  c: Capability;
  t: ReturnType<typeof appsTexts>["features"];
  lang: Lang;
  now: number;
  history: CapabilityDay[];
  resuming: boolean;
  onResume: () => void;
}) {
  const { c, t } = p;
  const u = callsOf(c);
  const meter = quotaMeter(c, t);
  const days = spark(p.history, c.kind);
  const meta = metaLine(c, t);
  const state = c.state ?? "unknown";
  const breaker = breakerText(c, p.now, t);
  return (
    <li className="cp-row" data-capability={c.kind}>
      <div className="cp-main">
        <div className="cp-title">
          <strong>{(p.lang === "zh" ? c.labelZh : undefined) || c.label || c.kind}</strong>
          <span className="cp-pill" data-tone={STATE_TONE[state] ?? "muted"}>
            {t.states[state as keyof typeof t.states] ?? state}
          </span>
          {c.breaker?.open && (
            <span className="cp-pill" data-tone="bad">
              {t.pausedPill}
            </span>
          )}
        </div>
        {c.detail && <p className="cp-detail">{c.detail}</p>}
        <p className="cp-muted">
          <code>{meta.model}</code>
          {meta.rest}
        </p>
      </div>
      <div className="cp-use">
        <p className="cp-today">
          {t.today}
          {u.service + u.member}
          {u.member > 0 && t.memberCount.replace("{n}", String(u.member))}
        </p>
        {meter && (
          <div className="cp-meter-wrap" title={meter.title}>
            <div className="cp-meter" data-full={meter.full || undefined}>
              <span style={{ width: `${meter.percent}%` }} />
            </div>
            <span className="cp-muted">{meter.caption}</span>
          </div>
        )}
        {u.failed > 0 && <p className="cp-failed">{t.failedCount.replace("{n}", String(u.failed))}</p>}
        {days && (
          <div className="cp-spark" role="img" aria-label={t.spark}>
            {days.map((d) => (
              <span
                key={d.day}
                className="cp-spark-day"
                title={t.sparkTip.replace("{day}", d.day).replace("{ok}", String(d.ok)).replace("{failed}", String(d.failed))}
              >
                <span className="cp-spark-failed" style={{ height: `${d.failedPercent}%` }} />
                <span className="cp-spark-ok" style={{ height: `${d.okPercent}%` }} />
              </span>
            ))}
          </div>
        )}
        {breaker && (
          <p className="cp-breaker" data-open={c.breaker?.open || undefined}>
            {breaker}
            {c.breaker?.open && (
              <button type="button" className="ds-btn ds-btn--sm" disabled={p.resuming} onClick={p.onResume}>
                {t.resume}
              </button>
            )}
          </p>
        )}
      </div>
    </li>
  );
}
