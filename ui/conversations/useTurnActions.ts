// Everything the user starts from the conversation: sending (with a quote, a stop
// phrase, attachments), stopping, uploading, sharing, "Invite", "Save as play", and
// the retry that comes back from the error deck. The turn itself runs in turnRunner.

import { useCallback, useEffect, useMemo, useRef } from "react";
import { useAppEvent, useEventBus } from "../core/events";
import type { ConversationApi } from "./api";
import type { ChatMessage, MessageAttachment, WorkMode } from "./types";
import {
  FILES_PER_PICK,
  MAX_PENDING,
  isStopPhrase,
  withQuote,
} from "./logic/composer";
import { buildPlay } from "./logic/saveAsPlay";
import { uploadFailure } from "./logic/uploadError";
import { conversationTexts } from "./texts";
import { turnRunner, type TurnContext } from "./turnRunner";
import type { Draft, DraftChange } from "./logic/drafts";
import type { Host } from "./useHost";
import type { ConversationSlots } from "./slots";

function absoluteUrl(url: string): string {
  try {
    return new URL(url, window.location.origin).toString();
  } catch {
    return url;
  }
}

interface Options {
  api: ConversationApi;
  botId: string;
  host: Host;
  threadId: string;
  mode: WorkMode;
  skillId: string | null;
  model: string | null;
  draft: Draft;
  changeDraft(change: DraftChange, key?: string): void;
  appendLocal(key: string, message: ChatMessage): void;
  removeLocals(text: string): void;
  reload(key?: [string, string]): Promise<void>;
  reloadThreads(): Promise<void>;
  loadedMessages: ChatMessage[];
  setNotice(text: string | null): void;
  pin(): void;
  slots?: ConversationSlots;
}

export function useTurnActions(o: Options) {
  const bus = useEventBus();
  // Handlers run long after the render that made them (a stream ends, an upload
  // finishes); they read the newest options through this ref.
  const latest = useRef(o);
  useEffect(() => {
    latest.current = o;
  });

  /** What a turn started now needs from this conversation. */
  const context = useCallback((): TurnContext => {
    const c = latest.current;
    const { api, botId, threadId, host } = c;
    const key = `${botId}:${threadId}`;
    return {
      api,
      botId,
      threadId,
      locale: host.locale,
      lang: host.lang,
      workMode: c.mode,
      selectedSkillId: c.skillId ?? undefined,
      appendLocal: (m) => latest.current.appendLocal(key, m),
      removeLocal: (text) => latest.current.removeLocals(text),
      reload: () => latest.current.reload([botId, threadId]),
      afterTurn: async () => {
        await latest.current.slots?.afterTurn?.();
        await latest.current.reloadThreads();
        bus.emit("turnFinished", {
          botId,
          threadId: threadId === "main" ? undefined : threadId,
        });
        latest.current.host.ws?.refreshApprovals();
      },
      reportFailure: (e) => latest.current.host.reportFailure(e),
      dismissErrorDeck: () => latest.current.host.dismissErrorDeck(),
      setNotice: (text) => latest.current.host.setNotice(text),
      onLocalRequest: (r) => {
        latest.current.slots?.onLocalRequest?.(r);
        bus.emit("localRequest", { botId, request: { ...r } });
      },
      detectLocalRequest: (text) =>
        latest.current.slots?.detectLocalRequest?.(text),
      openPane: () => latest.current.host.openPane?.(),
      onModelFallback: () => bus.emit("modelFallback", {}),
      modelDegraded: () =>
        latest.current.host.session.data.modelHealth?.state === "degraded",
      refetchScreen: () => void api.screen?.(botId).catch(() => undefined),
      clearPendingAttachments: () =>
        latest.current.changeDraft({ pending: [] }, botId),
    };
  }, [bus]);

  const stop = useCallback(() => {
    const { api, botId } = latest.current;
    turnRunner.stop({ api, botId: turnRunner.getState().botId ?? botId });
  }, []);

  const submit = useCallback(
    (given?: string) => {
      const c = latest.current;
      const text = (given ?? c.draft.input).trim();
      if (!text && c.draft.pending.length === 0) return;
      if (turnRunner.getState().sending && isStopPhrase(text)) {
        stop();
        c.changeDraft({ input: "" });
        return;
      }
      c.pin();
      turnRunner.run(context(), {
        text: withQuote(c.draft.quote, text),
        attachments: c.draft.pending,
        options: {
          mode: c.mode,
          skillId: c.skillId ?? undefined,
          model: c.model ?? undefined,
        },
      });
      c.changeDraft(given === undefined ? { input: "", quote: null } : { quote: null });
    },
    [context, stop],
  );

  /** A suggestion chip is sent as typed: the input is cleared as after a send. */
  const sendChip = useCallback(
    (text: string) => {
      submit(text);
      latest.current.changeDraft({ input: "" });
    },
    [submit],
  );

  const uploadFiles = useCallback(async (files: File[]) => {
    const { api, botId, host } = latest.current;
    const texts = {
      en: conversationTexts("en").upload,
      zh: conversationTexts("zh").upload,
    };
    const uploaded: MessageAttachment[] = [];
    for (const file of files.slice(0, FILES_PER_PICK)) {
      try {
        const reply = await api.uploadAttachment(botId, file);
        if (reply.attachment) uploaded.push(reply.attachment);
      } catch (error) {
        host.reportFailure(uploadFailure(error, file.name, texts.en, texts.zh));
        return;
      }
    }
    // The files join the draft of the chat they were picked in.
    latest.current.changeDraft(
      (d) => ({ pending: [...d.pending, ...uploaded].slice(0, MAX_PENDING) }),
      botId,
    );
  }, []);

  const share = useCallback(
    async (m: ChatMessage, viaHeader = false): Promise<"ok" | "failed"> => {
      const { api, botId, host, setNotice } = latest.current;
      try {
        const reply = await api.shareMessage(botId, m.id);
        const url = absoluteUrl(reply.url ?? "");
        try {
          await navigator.clipboard.writeText(url);
        } catch {
          if (viaHeader) host.setPageError(url);
          else setNotice(url);
        }
        return "ok";
      } catch (error) {
        if (viaHeader) host.reportFailure(error);
        else setNotice(error instanceof Error ? error.message : String(error));
        return "failed";
      }
    },
    [],
  );

  const invite = useCallback(() => {
    const { loadedMessages, host } = latest.current;
    const last = [...loadedMessages]
      .reverse()
      .find(
        (m) =>
          (m.role === "user" || m.role === "assistant") &&
          !m.id.startsWith("local-"),
      );
    if (!last) host.setPageError(conversationTexts(host.lang).nothingToShare);
    else void share(last, true);
  }, [share]);

  const saveAsPlay = useCallback(async () => {
    const { api, host, loadedMessages } = latest.current;
    const draft = buildPlay(loadedMessages);
    if (!draft) {
      host.setPageError(conversationTexts(host.lang).finishTurnFirst);
      return;
    }
    try {
      await api.createSkill(draft);
      host.setNotice(conversationTexts(host.lang).playSaved(draft.name));
      bus.emit("skillsChanged", {});
      const reply = await api.skills?.().catch(() => null);
      if (reply && Array.isArray(reply.skills))
        host.session.actions.update({ skills: reply.skills });
    } catch (error) {
      host.reportFailure(error);
    }
  }, [bus]);

  // The error deck's "retry" / "switch_model" and the shell's "Stop all" reach the
  // conversation through the event bus.
  useAppEvent("retryTurn", ({ switchModel }) => turnRunner.retry(switchModel));
  useAppEvent("stopReply", () => stop());

  // Escape stops a running turn unless something on top handles it.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (
        e.key !== "Escape" ||
        e.defaultPrevented ||
        !turnRunner.getState().sending
      )
        return;
      if (document.querySelector("[role=dialog][aria-modal=true], .cb-palette"))
        return;
      stop();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [stop]);

  return useMemo(
    () => ({ submit, sendChip, stop, uploadFiles, share, invite, saveAsPlay }),
    [submit, sendChip, stop, uploadFiles, share, invite, saveAsPlay],
  );
}
