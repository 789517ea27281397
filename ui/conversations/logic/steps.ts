// Step timeline rules: order, icons, labels, durations, the toggle line and sources.

import { conversations as en } from "../../i18n/en/conversations";
import { conversations as zhTexts } from "../../i18n/zh/conversations";
import type { StepSource, TurnStep } from "../types";

export const STEP_ICONS: Record<string, string> = {
  plan: "◇",
  think: "…",
  tool: "⚙",
  browse: "◎",
  shell: "▸",
  fetch: "↓",
  approval: "!",
  deliver: "↗",
  done: "✓",
  error: "✕",
};

type Labels = Record<string, { en: string; zh: string }>;

/** Pairs the English and Chinese texts of one table, key by key. */
function paired(
  enTable: Record<string, string>,
  zhTable: Record<string, string>,
): Labels {
  return Object.fromEntries(
    Object.entries(enTable).map(([k, v]) => [
      k,
      { en: v, zh: zhTable[k] ?? v },
    ]),
  );
}

export const STEP_KIND_LABELS: Labels = paired(en.stepKinds, zhTexts.stepKinds);

export const STEP_STATUS_LABELS: Labels = paired(
  en.stepStatuses,
  zhTexts.stepStatuses,
);
const PENDING = { en: en.stepPending, zh: zhTexts.stepPending };

export function sortSteps(steps: TurnStep[]): TurnStep[] {
  const time = (s: TurnStep) => {
    const t = s.at ? Date.parse(s.at) : NaN;
    return Number.isFinite(t) ? t : Infinity;
  };
  return steps
    .map((s, i) => ({ s, i, t: time(s) }))
    .sort((a, b) => (a.t === b.t ? a.i - b.i : a.t < b.t ? -1 : 1))
    .map((x) => x.s);
}

export const stepIcon = (kind?: string) => STEP_ICONS[kind ?? ""] ?? "•";

export function stepTitle(step: TurnStep, zh: boolean): string {
  if (zh && step.titleZh) return step.titleZh;
  if (step.title) return step.title;
  const label = STEP_KIND_LABELS[step.kind ?? ""];
  return label ? (zh ? label.zh : label.en) : (step.kind ?? "");
}

export function stepStatusLabel(
  status: string | undefined,
  zh: boolean,
): string {
  const label = STEP_STATUS_LABELS[status ?? ""] ?? PENDING;
  return zh ? label.zh : label.en;
}

export function formatDuration(ms: number | undefined): string {
  if (typeof ms !== "number" || !Number.isFinite(ms)) return "";
  return ms < 1000 ? `${Math.round(ms)}ms` : `${(ms / 1000).toFixed(1)}s`;
}

export function stepsToggleText(
  steps: TurnStep[],
  zh: boolean,
): { text: string; hasError: boolean } {
  const n = steps.length;
  const running = steps.filter((s) => s.status === "running").length;
  const pending = steps.filter(
    (s) => s.status === "waiting_approval" || s.status === "pending",
  ).length;
  const failed = steps.filter((s) => s.status === "error").length;
  const t = zh ? zhTexts : en;
  let text = t.stepCount(n);
  if (running) text += t.stepsRunning(running);
  if (pending) text += t.stepsPending(pending);
  if (failed) text += t.stepsFailed(failed);
  return { text, hasError: failed > 0 };
}

export function collectSources(steps: TurnStep[] | undefined): StepSource[] {
  const seen = new Set<string>();
  const out: StepSource[] = [];
  for (const step of steps ?? []) {
    for (const src of step.sources ?? []) {
      if (!/^https?:\/\//.test(src.url ?? "") || seen.has(src.url)) continue;
      seen.add(src.url);
      out.push(src);
      if (out.length === 8) return out;
    }
  }
  return out;
}

export function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return "";
  }
}
