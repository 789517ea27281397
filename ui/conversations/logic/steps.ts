// Step timeline rules: order, icons, labels, durations, the toggle line and sources.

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

export const STEP_KIND_LABELS: Record<string, { en: string; zh: string }> = {
  plan: { en: "Plan", zh: "计划" },
  think: { en: "Thinking", zh: "思考" },
  tool: { en: "Tool", zh: "工具" },
  browse: { en: "Browse", zh: "浏览" },
  shell: { en: "Shell", zh: "命令" },
  fetch: { en: "Fetch", zh: "获取" },
  approval: { en: "Approval", zh: "审批" },
  deliver: { en: "Deliver", zh: "交付" },
  done: { en: "Done", zh: "完成" },
  error: { en: "Error", zh: "错误" },
};

export const STEP_STATUS_LABELS: Record<string, { en: string; zh: string }> = {
  running: { en: "Running", zh: "进行中" },
  done: { en: "Done", zh: "完成" },
  error: { en: "Failed", zh: "失败" },
  waiting_approval: { en: "Waiting", zh: "等待中" },
  stopped: { en: "Stopped", zh: "已停止" },
};
const PENDING = { en: "Pending", zh: "待处理" };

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
  let text = zh ? `${n} 个步骤` : `${n} ${n === 1 ? "step" : "steps"}`;
  if (running) text += zh ? ` · ${running} 进行中` : ` · ${running} running`;
  if (pending) text += zh ? ` · ${pending} 待处理` : ` · ${pending} pending`;
  if (failed) text += zh ? ` · ${failed} 失败` : ` · ${failed} failed`;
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
