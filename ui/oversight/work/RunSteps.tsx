// The step timeline of one run, loaded on its first expansion.
import { useEffect } from "react";
import type { BotApiClient } from "../../core/api/client";
import type { BotRun } from "../../core/api/generated/contract";
import { useOp } from "../../core/query";
import type { Lang } from "../../i18n";
import type { OversightTexts } from "../../i18n/oversight";
import { pick } from "../logic/text";
import { clockTime } from "../logic/time";
import { sortSteps, STEP_ICONS, stepStatusLabel } from "../logic/work";
import { errorText } from "../parts";

interface Props {
  runId: string;
  client: BotApiClient;
  t: OversightTexts;
  lang: Lang;
  onLoaded: (run: BotRun) => void;
}

export function RunSteps({ runId, client, t, lang, onLoaded }: Props) {
  // Cached by run id: a later expansion shows it again without a second read,
  // and a failed read is tried again on the next one.
  const detail = useOp("runDetail", async (signal) => (await client.runDetail(runId, {}, { signal })).run, [runId]);
  const run = detail.data;
  useEffect(() => {
    if (run) onLoaded(run);
    // Report once per loaded record.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [run]);

  if (detail.isPending) return <p className="ov-meta">{t.runs.loading}</p>;
  if (detail.isError) return <p className="ov-alert">{errorText(detail.error, lang)}</p>;
  const steps = sortSteps(run?.steps ?? []);
  if (steps.length === 0) return <p className="ov-meta">{t.runs.noSteps}</p>;
  return (
    <ol className="ov-steps">
      {steps.map((s, i) => (
        <li key={s.id ?? i}>
          <span aria-hidden="true">{STEP_ICONS[s.kind ?? ""] ?? "•"} </span>
          <span className="ov-title">{pick(lang, s.title, s.titleZh) || t.runs.kinds[s.kind ?? ""] || s.kind}</span>
          {s.detail !== undefined && s.detail !== "" && <div className="ov-detail">{String(s.detail)}</div>}
          <div className="ov-meta">
            {clockTime(s.at, true)} · {stepStatusLabel(s.status, t)}
          </div>
        </li>
      ))}
    </ol>
  );
}
