// Outcome rules: the journal, summary card and outcome chips computed for an assistant
// message that carries tool calls but no server-made events or summary.

import type {
  ChatMessage,
  Outcome,
  ToolCall,
  TurnEvent,
  TurnJournal,
  TurnSummary,
} from "../types";
import { conversations as en } from "../../i18n/en/conversations";
import { conversations as zhTexts } from "../../i18n/zh/conversations";
import { cleanMessageText, hasRawToolMarker } from "./cleanText";
import { looksLikeRawApiError } from "./rawApiError";

const SUCCESS = new Set([
  "done",
  "success",
  "succeeded",
  "complete",
  "completed",
  "ok",
]);

export const callFailed = (c: ToolCall) =>
  /error|failed|failure/i.test(c.status ?? "");
export const callSucceeded = (c: ToolCall) =>
  SUCCESS.has((c.status ?? "").toLowerCase());
export const callWaiting = (c: ToolCall) =>
  (c.status ?? "").startsWith("waiting_");

export function countedCalls(calls: ToolCall[] | undefined): ToolCall[] {
  return (calls ?? []).filter((c) => c.name !== "finish" && c.name !== "think");
}

const OUTCOMES: Outcome[] = [
  "completed",
  "partial",
  "waiting",
  "stopped",
  "failed",
];

export const SUMMARY_TITLES: Record<Outcome, { en: string; zh: string }> =
  Object.fromEntries(
    OUTCOMES.map((o) => [
      o,
      { en: en.summaryTitles[o], zh: zhTexts.summaryTitles[o] },
    ]),
  ) as Record<Outcome, { en: string; zh: string }>;

export interface OutcomeInput {
  text: string;
  mode?: string;
  toolCalls?: ToolCall[];
  stopped?: boolean;
}

export function turnOutcome({
  text,
  mode,
  toolCalls,
  stopped,
}: OutcomeInput): Outcome {
  const calls = countedCalls(toolCalls);
  if (stopped) return "stopped";
  if (calls.some(callWaiting)) return "waiting";
  if (calls.some(callFailed))
    return calls.some(callSucceeded) ? "partial" : "failed";
  if ((mode === "agent" && calls.length === 0) || hasRawToolMarker(text))
    return "failed";
  return "completed";
}

export function turnJournal(input: OutcomeInput): TurnJournal {
  const calls = countedCalls(input.toolCalls);
  const outcome = turnOutcome(input);
  const failed = calls.filter(callFailed).length;
  const journal: TurnJournal = {
    outcome,
    summary: cleanMessageText(input.text),
    attempted: calls.length,
    succeeded: calls.filter(callSucceeded).length,
    failed,
  };
  if (outcome === "waiting") journal.nextAction = "answer";
  else if (failed > 0) journal.nextAction = "retry";
  return journal;
}

export function turnSummary(input: OutcomeInput): TurnSummary | undefined {
  const calls = countedCalls(input.toolCalls);
  const outcome = turnOutcome(input);
  if (!input.text.trim() || input.mode !== "agent") return undefined;
  const clean =
    calls.length > 0 &&
    !calls.some(callFailed) &&
    !looksLikeRawApiError(input.text);
  if (!clean && outcome !== "partial") return undefined;
  const title = SUMMARY_TITLES[outcome];
  const body = cleanMessageText(input.text);
  return { title: title.en, titleZh: title.zh, outcome, body, bodyZh: body };
}

const OUTBOUND = new Set(["gmail_send", "slack_post", "x_post"]);
const COMPUTER = new Set(["cloud_browse", "cloud_fetch", "cloud_shell"]);

export function outcomeChips(toolCalls: ToolCall[] | undefined): TurnEvent[] {
  const calls = countedCalls(toolCalls);
  const chips: TurnEvent[] = [];
  const dispatched = calls.filter(
    (c) => c.name === "dispatch_bot" || c.name === "send_message_to_room",
  ).length;
  if (dispatched > 0) {
    chips.push({
      id: "ev-dispatch",
      kind: "messaged_agents",
      label: `Messaged ${dispatched} ${dispatched === 1 ? "agent" : "agents"}`,
      labelZh: `已联系 ${dispatched} 位同事`,
      count: dispatched,
    });
  }
  if (
    calls.some(
      (c) =>
        c.name === "upsert_routine" ||
        /routine/i.test(`${c.name} ${c.detail ?? ""}`),
    )
  ) {
    chips.push({
      id: "ev-routine",
      kind: "updated_routine",
      label: "Updated routine",
      labelZh: "已更新例程",
    });
  }
  const outbound = calls.filter((c) => OUTBOUND.has(c.name));
  if (outbound.length > 0) {
    const queued = outbound.some(
      (c) =>
        (callSucceeded(c) || callWaiting(c)) && c.status === "waiting_approval",
    );
    chips.push(
      queued
        ? {
            id: "ev-out",
            kind: "queued_outbound",
            label: "Queued for approval",
            labelZh: "已提交审批",
          }
        : {
            id: "ev-out",
            kind: "queued_outbound",
            label: "Queued outbound",
            labelZh: "已排队外发",
          },
    );
  }
  if (calls.some((c) => COMPUTER.has(c.name) && callSucceeded(c))) {
    chips.push({
      id: "ev-computer",
      kind: "opened_computer",
      label: "Used computer",
      labelZh: "使用了电脑",
    });
  }
  if (
    calls.some(
      (c) =>
        (c.name === "form_values" || c.name === "saved_form_set") &&
        /^set /i.test(c.detail ?? ""),
    )
  ) {
    chips.push({
      id: "ev-form-values",
      kind: "custom",
      label: "Saved form field",
      labelZh: "已保存表单字段",
    });
  }
  return chips;
}

/** Adds computed events, summary and journal where the service sent none; server values win. */
export function enrichMessage(message: ChatMessage): ChatMessage {
  if (message.role === "user" || !message.toolCalls?.length) return message;
  if (message.events || message.summary) return message;
  const input: OutcomeInput = {
    text: message.text ?? "",
    mode: message.mode,
    toolCalls: message.toolCalls,
    stopped: message.journal?.outcome === "stopped",
  };
  return {
    ...message,
    events: outcomeChips(message.toolCalls),
    summary: turnSummary(input),
    journal: message.journal ?? turnJournal(input),
  };
}
