// Pure pieces of a running turn: live tool events, the live message and the fallback
// notice.

import type { ChatMessage, LiveToolEvent } from "../types";

export interface ToolEventInput {
  index?: number;
  name?: string;
  title?: string;
  titleZh?: string;
  argsSummary?: string;
  phase?: string;
  ms?: number;
  log?: unknown;
  diff?: unknown;
}

export function applyToolEvent(
  list: LiveToolEvent[],
  ev: ToolEventInput,
): LiveToolEvent[] {
  if (typeof ev.index !== "number") return list;
  const existing = list.find((e) => e.index === ev.index);
  const phase = ev.phase === "start" ? "running" : (ev.phase ?? "");
  if (ev.phase === "start" && existing) return list;
  if (ev.phase === "done" && existing?.phase === "stopped") return list;
  const entry: LiveToolEvent = {
    index: ev.index,
    name: ev.name ?? existing?.name ?? "",
    title: ev.title,
    titleZh: ev.titleZh,
    argsSummary: ev.argsSummary,
    phase,
    ms: ev.ms,
    log: ev.log,
    diff: ev.diff,
  };
  return [...list.filter((e) => e.index !== ev.index), entry].sort(
    (a, b) => a.index - b.index,
  );
}

export function liveMessage(
  text: string,
  tools: LiveToolEvent[],
  speaker?: { speakerBotId?: string; speakerName?: string },
): ChatMessage {
  const message: ChatMessage = {
    id: "streaming",
    role: "assistant",
    time: "…",
    text,
    ...speaker,
  };
  if (tools.length) {
    message.steps = tools.map((t) => ({
      id: `live-${t.index}`,
      kind: "tool",
      title: t.title || t.name,
      titleZh: t.titleZh,
      detail: t.argsSummary,
      status: t.phase,
      ms: t.ms,
    }));
  }
  return message;
}

export function fallbackNotice(
  fallbackFrom: string[],
  model: string | undefined,
  zh: boolean,
): string {
  const models = fallbackFrom.join(zh ? "、" : ", ");
  if (zh)
    return model
      ? `${models} 未响应 — 本条回复来自 ${model}。`
      : `${models} 未响应 — 本条回复来自备用模型。`;
  return model
    ? `${models} did not answer — this reply came from ${model}.`
    : `${models} did not answer — this reply came from a fallback model.`;
}

export function stoppedText(live: string): string {
  return `${live.trim()}\n\n_Stopped_`;
}
