// The one turn of the window: sends a message to a staff bot, applies its streamed
// events, stops it, chains a redirect, and tells the view what to refresh afterwards.

import { useSyncExternalStore } from "react";
import type { ConversationApi, ChatTurnResult } from "./api";
import type { ChatMessage, LiveToolEvent, MessageAttachment } from "./types";
import { isRoomId } from "./types";
import {
  applyToolEvent,
  fallbackNotice,
  stoppedText,
} from "./logic/liveTurn";
import { readLocalMarker, type LocalRequest } from "../core/localMarker";
import { attachmentsOnlyText } from "./logic/composer";

export interface TurnOptions {
  mode?: string;
  skillId?: string;
  model?: string;
}

export interface TurnRequest {
  text: string;
  attachments: MessageAttachment[];
  options: TurnOptions;
}

/** What the runner needs from the conversation it was started in. */
export interface TurnContext {
  api: ConversationApi;
  botId: string;
  threadId: string;
  locale: string;
  lang: string;
  workMode: string;
  selectedSkillId?: string;
  appendLocal(message: ChatMessage): void;
  /** Removes the local messages showing this text (a retry replaces them). */
  removeLocal?(text: string): void;
  reload(): Promise<void>;
  /** Refreshes after a finished turn, in order (memories, goals, desk, tasks, threads, activity, approvals). */
  afterTurn?(): Promise<void>;
  reportFailure(error: unknown): void;
  dismissErrorDeck?(): void;
  setNotice?(text: string | null): void;
  onLocalRequest?(request: LocalRequest): void;
  detectLocalRequest?(text: string): void;
  /** Show the computer pane (a turn in agent or plan mode does). */
  openPane?(): void;
  onModelFallback?(): void;
  /** The model health last read was "degraded". */
  modelDegraded?(): boolean;
  refetchScreen?(): void;
  clearPendingAttachments?(): void;
}

export interface TurnState {
  sending: boolean;
  botId: string | null;
  liveText: string;
  statusLabel: string;
  tools: LiveToolEvent[];
  /** The bot speaking in a room turn. */
  speaker: { id: string; name: string } | null;
  /** The id the service gave the reply being streamed. */
  replyId: string | null;
}

const IDLE: TurnState = {
  sending: false,
  botId: null,
  liveText: "",
  statusLabel: "",
  tools: [],
  speaker: null,
  replyId: null,
};

function isAbort(error: unknown, signal: AbortSignal): boolean {
  if (signal.aborted) return true;
  const e = error as { name?: string; code?: string } | null;
  return e?.name === "AbortError" || e?.code === "aborted";
}

/** The connection to the service was lost (as opposed to an error the service sent). */
function isBrokenStream(error: unknown): boolean {
  return (error as { code?: string } | null)?.code === "network";
}

export class TurnRunner {
  private state: TurnState = IDLE;
  private listeners = new Set<() => void>();
  private frame = 0;
  private abort: AbortController | null = null;
  private pending: { ctx: TurnContext; request: TurnRequest } | null = null;
  /** The stop request of the service while it runs; a redirect waits for it. */
  private stopping: Promise<unknown> | null = null;
  private lastSend: { ctx: TurnContext; request: TurnRequest } | null = null;

  /** The text the optimistic message of a request shows. */
  static shownText(request: TurnRequest): string {
    return (
      request.text.trim() || attachmentsOnlyText(request.attachments)
    );
  }

  subscribe = (fn: () => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };
  getState = () => this.state;

  private set(patch: Partial<TurnState>, coalesce = false) {
    this.state = { ...this.state, ...patch };
    if (!coalesce || typeof requestAnimationFrame !== "function") {
      if (this.frame) cancelAnimationFrame(this.frame);
      this.frame = 0;
      this.listeners.forEach((fn) => fn());
      return;
    }
    // Deltas arrive faster than frames; draw at most once per frame.
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.listeners.forEach((fn) => fn());
    });
  }

  get hasLastSend(): boolean {
    return this.lastSend !== null;
  }

  /** Sends a turn, or while one runs, stops it and queues this one as the redirect. */
  run(ctx: TurnContext, request: TurnRequest): void {
    if (!ctx.botId) return;
    if (this.state.sending) {
      // No redirects in rooms: a send while any turn runs is dropped.
      if (isRoomId(ctx.botId)) return;
      this.pending = { ctx, request };
      if (!this.stopping) this.stop(ctx);
      return;
    }
    if (isRoomId(ctx.botId)) void this.executeRoom(ctx, request.text.trim());
    else void this.execute(ctx, request);
  }

  /** A turn in a room: bots speak one after another; each finished message joins the list. */
  private async executeRoom(ctx: TurnContext, text: string): Promise<void> {
    if (!text || !ctx.api.groupChatStream) return;
    ctx.dismissErrorDeck?.();
    this.set({
      sending: true,
      botId: ctx.botId,
      liveText: "",
      statusLabel: "",
      tools: [],
      speaker: null,
    });
    ctx.appendLocal({
      id: `local-${Date.now()}`,
      botId: ctx.botId,
      role: "user",
      text,
      time: "Now",
    });
    const abort = new AbortController();
    this.abort = abort;
    let textBuf = "";
    let speechBuf = "";
    const live = () => (speechBuf ? speechBuf : textBuf);
    try {
      await ctx.api.groupChatStream(ctx.botId, text, {
        locale: ctx.locale,
        signal: abort.signal,
        onEvent: (e) => {
          switch (e.type) {
            case "speaker": {
              textBuf = speechBuf = "";
              const name =
                typeof e.name === "string" ? e.name : String(e.botId ?? "");
              this.set({
                speaker: { id: String(e.botId ?? ""), name },
                statusLabel: ctx.lang.startsWith("zh")
                  ? `${name} 正在输入…`
                  : `${name} is typing…`,
              });
              break;
            }
            case "delta":
              if (typeof e.delta === "string") textBuf += e.delta;
              break;
            case "speech":
              if (typeof e.delta === "string") speechBuf += e.delta;
              break;
            case "reset":
              textBuf = "";
              break;
            case "message":
              if (e.message && typeof e.message === "object") {
                ctx.appendLocal({
                  ...(e.message as ChatMessage),
                  botId: ctx.botId,
                });
              }
              textBuf = speechBuf = "";
              break;
            case "speaker_done":
              this.set({ speaker: null, statusLabel: "" });
              break;
            case "error":
              throw Object.assign(
                new Error(
                  typeof e.message === "string" ? e.message : "stream error",
                ),
                {
                  status: typeof e.status === "number" ? e.status : undefined,
                  code: typeof e.code === "string" ? e.code : undefined,
                },
              );
          }
          this.set(
            { liveText: live() },
            e.type === "delta" || e.type === "speech",
          );
        },
      });
      this.set({ liveText: "" });
      await ctx.reload();
    } catch (error) {
      this.set({ liveText: "" });
      if (isAbort(error, abort.signal)) void ctx.reload();
      else ctx.reportFailure(error);
    } finally {
      if (this.abort === abort) this.abort = null;
      this.set({ sending: false, statusLabel: "", speaker: null, botId: null });
    }
  }

  /** Aborts the running stream and asks the service to stop the bot (errors ignored). */
  stop(ctx?: Pick<TurnContext, "api" | "botId">): void {
    this.abort?.abort();
    const botId = this.state.botId;
    if (ctx && botId && !isRoomId(botId)) {
      // Errors are ignored; a slow service is waited for at most 5 s.
      const request = ctx.api.stopBot(botId).catch(() => undefined);
      const capped = Promise.race([
        request,
        new Promise((r) => setTimeout(r, 5000)),
      ]);
      this.stopping = capped;
      void capped.then(() => {
        if (this.stopping === capped) this.stopping = null;
      });
    }
  }

  /** Retry (or switch model) from the error deck. */
  retry(dropModel: boolean): void {
    if (this.state.sending || !this.lastSend) return;
    const { ctx, request } = this.lastSend;
    ctx.removeLocal?.(TurnRunner.shownText(request));
    const options = dropModel
      ? { ...request.options, model: undefined }
      : request.options;
    void this.execute(ctx, { ...request, options });
  }

  private async execute(ctx: TurnContext, request: TurnRequest): Promise<void> {
    const mode = request.options.mode ?? ctx.workMode;
    this.lastSend = { ctx, request };
    ctx.dismissErrorDeck?.();
    const text = request.text.trim();
    if (text && !text.startsWith("[Local computer") && mode === "chat")
      ctx.detectLocalRequest?.(text);

    this.set({
      sending: true,
      botId: ctx.botId,
      liveText: "",
      statusLabel: "",
      tools: [],
      speaker: null,
      replyId: null,
    });
    if (mode === "agent" || mode === "plan") ctx.openPane?.();
    ctx.appendLocal({
      id: `local-${Date.now()}`,
      role: "user",
      text: TurnRunner.shownText(request),
      time: "Now",
      attachments: request.attachments.length ? request.attachments : undefined,
      mode,
    });
    ctx.clearPendingAttachments?.();

    const abort = new AbortController();
    this.abort = abort;
    let result: ChatTurnResult | null = null;
    try {
      result = await ctx.api.chat(ctx.botId, request.text, {
        attachments: request.attachments.length
          ? request.attachments
          : undefined,
        mode,
        skillId: request.options.skillId ?? ctx.selectedSkillId,
        model: request.options.model,
        locale: ctx.locale,
        threadId: ctx.threadId !== "main" ? ctx.threadId : undefined,
        signal: abort.signal,
        onStart: (id) => this.set({ replyId: id }),
        onPlan: () => ctx.refetchScreen?.(),
        onStep: () => ctx.refetchScreen?.(),
        onToolEvent: (ev) => {
          this.set({ tools: applyToolEvent(this.state.tools, ev) });
          ctx.refetchScreen?.();
        },
        onStatus: (label) => this.set({ statusLabel: label }),
        onReset: () => this.set({ liveText: "" }),
        onDelta: (piece) => {
          if (piece) this.set({ liveText: this.state.liveText + piece }, true);
        },
      });
      const local = readLocalMarker(this.state.liveText);
      if (local) ctx.onLocalRequest?.(local);
      this.set({ liveText: "" });
      if (result.fallbackFrom && result.fallbackFrom.length > 0) {
        ctx.setNotice?.(
          fallbackNotice(
            result.fallbackFrom,
            result.model,
            ctx.lang.startsWith("zh"),
          ),
        );
        ctx.onModelFallback?.();
      } else if (ctx.modelDegraded?.()) {
        // A degraded health may have recovered with this answer: read it again.
        ctx.onModelFallback?.();
      }
      await ctx.reload();
      await ctx.afterTurn?.();
    } catch (error) {
      if (result === null && isAbort(error, abort.signal)) {
        const live = this.state.liveText;
        if (live.trim()) {
          ctx.appendLocal({
            id: `local-stop-${Date.now()}`,
            role: "assistant",
            text: stoppedText(live),
          });
        }
        this.set({ liveText: "" });
        void ctx.reload();
        window.setTimeout(() => void ctx.reload(), 1200);
      } else if (this.state.replyId && isBrokenStream(error)) {
        // The service took the turn and goes on writing its reply; only the stream
        // to this page broke. The conversation's refresh loop shows the stored
        // reply as it grows and once it is finished, so there is nothing to retry.
        this.set({ liveText: "" });
        void ctx.reload();
      } else {
        this.set({ liveText: "" });
        ctx.reportFailure(error);
      }
    } finally {
      if (this.abort === abort) this.abort = null;
      // A redirect is sent only once the service has taken the stop; requests made
      // meanwhile replace it.
      if (this.pending && this.stopping) await this.stopping;
      this.set({
        sending: false,
        statusLabel: "",
        tools: [],
        botId: null,
        speaker: null,
        replyId: null,
      });
      const next = this.pending;
      this.pending = null;
      if (next) void this.execute(next.ctx, next.request);
    }
  }
}

/** The window's one runner. */
export const turnRunner = new TurnRunner();

export function useTurnState(runner: TurnRunner = turnRunner): TurnState {
  return useSyncExternalStore(
    runner.subscribe,
    runner.getState,
    runner.getState,
  );
}
