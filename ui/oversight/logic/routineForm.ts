// The routine editor's form: where its fields start from a routine, and the body
// it sends. Every trigger's fields keep their values while the editor is open;
// only the chosen trigger's fields are sent.
import type { Routine, RoutineTrigger } from "../../core/api/generated/contract";
import type { Lang } from "../../i18n";

export type TriggerType = "cron" | "webhook" | "slack" | "gmail" | "github";
export const TRIGGER_TYPES: readonly TriggerType[] = ["cron", "webhook", "slack", "gmail", "github"];
export type HookFormat = "generic" | "github" | "slack";
export const HOOK_FORMATS: readonly HookFormat[] = ["generic", "github", "slack"];
export type SlackMatch = "mention" | "keyword" | "message";
export const SLACK_MATCHES: readonly SlackMatch[] = ["mention", "keyword", "message"];

export const DEFAULT_CRON = "0 9 * * *";

/** The schedule chips: expression and the key of its label. */
export const PRESETS = [
  { expr: "0 8 * * *", key: "daily8" },
  { expr: "0 9 * * *", key: "daily9" },
  { expr: "0 18 * * 1-5", key: "weekdays18" },
  { expr: "0 9 * * 1", key: "mondays9" },
  { expr: "@hourly", key: "hourly" },
  { expr: "@every 30m", key: "every30" },
] as const;

export const GITHUB_EVENTS = ["pr-opened", "pr-merged", "ci-failed"];

export interface RoutineForm {
  title: string;
  prompt: string;
  trigger: TriggerType;
  cron: string;
  timezone: string;
  worker: boolean;
  format: HookFormat;
  channel: string;
  match: SlackMatch;
  keyword: string;
  repo: string;
}

export interface RoutineBody {
  title: string;
  titleZh: string;
  prompt: string;
  cron?: string;
  timezone?: string;
  status: "active";
  runAs: "agent" | "worker";
  trigger: RoutineTrigger;
}

const oneOf = <T extends string>(list: readonly T[], v: unknown): v is T => list.includes(v as T);

/** The form's first values: the routine's where it has them, else the defaults. */
export function initialForm(
  routine: Routine | null,
  lang: Lang,
  defaultZone: string | null | undefined,
  pageZone: string | null | undefined,
): RoutineForm {
  const tr = routine?.trigger;
  const type = tr?.type;
  const slackKind = type === "slack" ? tr?.match?.kind : undefined;
  return {
    title: routine ? (lang === "zh" && routine.titleZh ? routine.titleZh : (routine.title ?? "")) : "",
    prompt: routine?.prompt ?? "",
    // A room trigger (or none) opens as a clock routine.
    trigger: oneOf(TRIGGER_TYPES, type) ? type : "cron",
    cron: routine?.cron || (type === "cron" ? tr?.schedule : "") || DEFAULT_CRON,
    timezone: routine?.timezone || defaultZone || pageZone || "UTC",
    worker: routine?.runAs === "worker",
    format: type === "webhook" && oneOf(HOOK_FORMATS, tr?.format) ? tr.format : "generic",
    channel: (type === "slack" ? tr?.channel : undefined) ?? "*",
    match: oneOf(SLACK_MATCHES, slackKind) ? slackKind : "mention",
    keyword: (type === "slack" ? tr?.match?.keyword : undefined) ?? "",
    repo: (type === "github" ? tr?.repo : undefined) ?? "owner/repo",
  };
}

export function canSubmit(form: RoutineForm): boolean {
  return form.title.trim() !== "";
}

function triggerOf(form: RoutineForm): RoutineTrigger {
  switch (form.trigger) {
    case "cron":
      return { type: "cron", schedule: form.cron.trim() };
    case "webhook":
      return { type: "webhook", format: form.format };
    case "slack":
      return {
        type: "slack",
        channel: form.channel.trim() || "*",
        match: form.match === "keyword" ? { kind: "keyword", keyword: form.keyword.trim() } : { kind: form.match },
      };
    case "gmail":
      return { type: "gmail", match: { kind: "any" } };
    case "github":
      return { type: "github", repo: form.repo.trim(), events: [...GITHUB_EVENTS] };
  }
}

/** What the editor sends on create and save. A save always makes the routine active. */
export function routineBody(form: RoutineForm): RoutineBody {
  const title = form.title.trim();
  const body: RoutineBody = {
    title,
    titleZh: title,
    prompt: form.prompt.trim() || title,
    status: "active",
    runAs: form.worker ? "worker" : "agent",
    trigger: triggerOf(form),
  };
  if (form.trigger === "cron") {
    body.cron = form.cron.trim();
    body.timezone = form.timezone.trim();
  }
  return body;
}

/** A chip is marked when the expression is exactly its text. */
export function presetMarked(expr: string, form: RoutineForm): boolean {
  return form.cron === expr;
}
