// Usage over 7, 14 or 30 days: totals, calls per day, the models used, and the plan.
import { useState } from "react";
import type { UsageSummary } from "../core/api/generated/contract";
import { useOp } from "../core/query";
import type { WorkspaceSession } from "../core/session/types";
import { fill } from "../i18n/fill";
import type { AccountTexts } from "../i18n/account";
import { StatusBlock } from "../kit/StatusBlock";
import { CHART_BASELINE, CHART_WIDTH, chartBars, compactNumber, creditGauge, monthDay, premiumOutOfReach, utcDate } from "./logic";
import { failureText, useAccountTexts } from "./parts";

const RANGES = [7, 14, 30] as const;

export function UsageView({ session }: { session: WorkspaceSession }) {
  const { t, lang, locale } = useAccountTexts(session);
  const u = t.usage;
  const [days, setDays] = useState<number>(14);
  // Keyed by the range: a reply for a range no longer chosen is never shown.
  const summary = useOp("usageSummary", (signal) => session.client.usageSummary({ days }, { signal }), [days], {
    keepPrevious: true,
  });
  const num = (n: number | undefined) => compactNumber(n ?? 0, locale);

  let body;
  if (summary.isPending) body = <StatusBlock kind="loading" lang={lang} title={u.loading} />;
  else if (summary.isError)
    body = (
      <p className="ac-error" role="alert">
        {failureText(summary.error, lang)}
      </p>
    );
  else {
    const s = summary.data;
    const totals = s.totals ?? {};
    const models = s.byModel ?? [];
    body = (
      <>
        <div className="ac-figures">
          <Figure label={u.calls} value={num(totals.calls)} />
          <Figure label={u.tokens} value={num((totals.promptTokens ?? 0) + (totals.completionTokens ?? 0))} />
          <Figure label={u.models} value={num(models.length)} />
          <Figure label={u.errors} value={num(totals.errors)} />
        </div>
        <CallsChart t={t} daily={s.daily ?? []} num={num} />
        <table className="ac-table">
          <thead>
            <tr>
              <th>{u.model}</th>
              <th>{u.calls}</th>
              <th>{u.prompt}</th>
              <th>{u.output}</th>
              <th>{u.errors}</th>
            </tr>
          </thead>
          <tbody>
            {models.length === 0 ? (
              <tr>
                <td colSpan={5} className="ac-hint">
                  {u.noCalls}
                </td>
              </tr>
            ) : (
              models.map((m) => (
                <tr key={m.model}>
                  <td className="ac-mono">{m.model}</td>
                  <td>{num(m.calls)}</td>
                  <td>{num(m.promptTokens)}</td>
                  <td>{num(m.completionTokens)}</td>
                  <td>{m.errors ? num(m.errors) : "—"}</td>
                </tr>
              ))
            )}
          </tbody>
        </table>
        {s.estimated && <p className="ac-hint">{u.estimated}</p>}
        <PlanSection t={t} summary={s} num={num} />
      </>
    );
  }

  return (
    <div className="ac-usage">
      <div className="ac-switch" role="radiogroup" aria-label={u.range}>
        {RANGES.map((n) => (
          <button
            key={n}
            type="button"
            role="radio"
            aria-checked={days === n}
            className="ac-switch__choice"
            onClick={() => setDays(n)}
          >
            {fill(u.days, { n })}
          </button>
        ))}
      </div>
      {body}
    </div>
  );
}

function Figure({ label, value }: { label: string; value: string }) {
  return (
    <div className="ac-figure">
      <div className="ac-figure__value">{value}</div>
      <div className="ac-figure__label">{label}</div>
    </div>
  );
}

type Num = (n: number | undefined) => string;

function CallsChart({ t, daily, num }: { t: AccountTexts; daily: NonNullable<UsageSummary["daily"]>; num: Num }) {
  const u = t.usage;
  const { bars, peak } = chartBars(daily);
  const first = bars[0];
  const last = bars[bars.length - 1];
  return (
    <figure className="ac-chart">
      <svg viewBox={`0 0 ${CHART_WIDTH} ${CHART_BASELINE + 16}`} role="img" aria-label={u.chartTitle}>
        <line x1={0} x2={CHART_WIDTH} y1={CHART_BASELINE} y2={CHART_BASELINE} className="ac-chart__base" />
        {bars.map((b) => (
          <rect key={b.day} x={b.x} y={b.y} width={b.width} height={b.height} className="ac-chart__bar" data-day={b.day} data-calls={b.calls}>
            <title>{fill(u.barTip, { day: b.day, calls: num(b.calls), tokens: num(b.tokens) })}</title>
          </rect>
        ))}
        {first && (
          <text x={first.x} y={CHART_BASELINE + 13} className="ac-chart__label">
            {monthDay(first.day)}
          </text>
        )}
        {last && last !== first && (
          <text x={last.x + last.width} y={CHART_BASELINE + 13} textAnchor="end" className="ac-chart__label">
            {monthDay(last.day)}
          </text>
        )}
      </svg>
      <figcaption className="ac-hint">{fill(u.caption, { n: num(peak) })}</figcaption>
    </figure>
  );
}

function PlanSection({ t, summary, num }: { t: AccountTexts; summary: UsageSummary; num: Num }) {
  const u = t.usage;
  const plan = summary.plan ?? {};
  const live = plan.live ?? {};
  const limits = plan.limits ?? {};
  const a = summary.allowance;
  const gauge = a ? creditGauge(a) : null;
  const reset = utcDate(a?.resetAt);
  return (
    <section className="ac-plan">
      <h3 className="ac-sub">{u.planQuota}</h3>
      {a && gauge && (
        <div className="ac-credits" data-tone={gauge.tone}>
          <h4 className="ac-sub">{u.creditsHeading}</h4>
          <div>{fill(u.creditsLeft, { remaining: num(gauge.remaining), credits: num(gauge.credits) })}</div>
          <div className="ac-gauge" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={gauge.percent}>
            <div className="ac-gauge__fill" style={{ width: `${gauge.percent}%` }} />
          </div>
          <p className="ac-hint">
            {fill(u.rolling, { n: a.windowDays ?? 0 })}
            {reset ? fill(u.resetsOn, { date: reset }) : ""}.
          </p>
          {premiumOutOfReach(gauge, a.affordableModels) && <p className="ac-hint">{u.premiumGone}</p>}
          {!!a.affordableModels?.length && <p className="ac-hint">{fill(u.affordable, { list: a.affordableModels.join(", ") })}</p>}
        </div>
      )}
      <dl className="ac-facts">
        <dt>{u.plan}</dt>
        <dd>
          {plan.id ?? "—"}
          {plan.tier ? ` (${plan.tier})` : ""}
        </dd>
        <dt>{u.modelQuota}</dt>
        <dd>
          {plan.quotaShared ? (
            <>
              {u.sharedQuota}{" "}
              {plan.accountUrl && (
                <a href={plan.accountUrl} target="_blank" rel="noopener noreferrer">
                  {u.viewBalance}
                </a>
              )}
            </>
          ) : (
            u.directQuota
          )}
        </dd>
        <dt>{u.cloudTasks}</dt>
        <dd>
          {limits.maxConcurrentJobs !== undefined && limits.maxJobsPerMinute !== undefined
            ? fill(u.tasksLine, {
                active: num(live.activeJobs),
                max: num(limits.maxConcurrentJobs),
                perMinute: num(limits.maxJobsPerMinute),
              })
            : fill(u.tasksRunning, { active: num(live.activeJobs) })}
        </dd>
        <dt>{u.browsers}</dt>
        <dd>
          {limits.maxBrowsers !== undefined
            ? fill(u.browsersLine, { active: num(live.activeBrowsers), max: num(limits.maxBrowsers) })
            : fill(u.browsersInUse, { active: num(live.activeBrowsers) })}
        </dd>
      </dl>
    </section>
  );
}
