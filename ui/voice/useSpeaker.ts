// Reading replies aloud: the service speaks the text and the page plays the sound;
// when it cannot, the web view's own speech synthesis reads it. One reply at a time
// in a view, and one sound at a time in the window: starting one pauses any other.

import { useCallback, useEffect, useRef, useState } from "react";
import type { BotApiClient } from "../core/api/client";
import { ownOrLaneFetch } from "../core/bridge/lane";
import { readStored, StorageKeys } from "../core/storage";
import {
  SPEECH_LOCAL_CHARS,
  SPEECH_SERVICE_CHARS,
  localSpeechLang,
  speechVoice,
} from "./rules";

/** Window event sent when a view starts reading: the others stop their sound. */
export const SPEAKING_EVENT = "morvex-bot.voice-speaking";

function firstChars(text: string, n: number): string {
  return Array.from(text).slice(0, n).join("");
}


/** A playable address for the service's answer: its own media paths are fetched with
 * the session token; any other address is played as it is, without the token. */
async function playableUrl(audio: string, apiBase: string): Promise<{ url: string; owned: boolean }> {
  if (!audio.startsWith("/")) return { url: audio, owned: false };
  const token = readStored(StorageKeys.token);
  const res = await ownOrLaneFetch(apiBase.replace(/\/+$/, "") + audio, {
    credentials: "include",
    headers: token ? { Authorization: `Bearer ${token}` } : {},
  });
  if (!res.ok) throw new Error(`speech audio ${res.status}`);
  return { url: URL.createObjectURL(await res.blob()), owned: true };
}

function untilEnded(el: HTMLAudioElement): Promise<void> {
  return new Promise((resolve) => {
    el.onended = () => resolve();
    el.onerror = () => resolve();
    el.onpause = () => resolve();
  });
}

function speakLocally(text: string, lang: string): Promise<void> {
  return new Promise((resolve) => {
    if (typeof speechSynthesis === "undefined" || typeof SpeechSynthesisUtterance === "undefined")
      return resolve();
    const u = new SpeechSynthesisUtterance(firstChars(text, SPEECH_LOCAL_CHARS));
    u.lang = localSpeechLang(lang);
    u.onend = () => resolve();
    u.onerror = () => resolve();
    speechSynthesis.speak(u);
  });
}

export interface SpeakerArgs {
  lang: string;
  client: BotApiClient;
  apiBase: string;
  setNotice(notice: string | null): void;
}

export function useSpeaker(a: SpeakerArgs) {
  const [speakingId, setSpeakingId] = useState<string | null>(null);
  const live = useRef(a);
  live.current = a;
  const audio = useRef<HTMLAudioElement | null>(null);
  const me = useRef(Symbol("speaker"));

  const silence = useCallback(() => {
    audio.current?.pause();
    audio.current = null;
  }, []);

  useEffect(() => {
    const mine = me.current;
    const onOther = (e: Event) => {
      if ((e as CustomEvent).detail !== mine) silence();
    };
    window.addEventListener(SPEAKING_EVENT, onOther);
    return () => {
      window.removeEventListener(SPEAKING_EVENT, onOther);
      silence();
    };
  }, [silence]);

  const speak = useCallback(
    async (id: string, text: string) => {
      const body = text.trim();
      if (!body) return;
      const { lang, client, apiBase } = live.current;
      silence();
      if (typeof speechSynthesis !== "undefined") speechSynthesis.cancel();
      window.dispatchEvent(new CustomEvent(SPEAKING_EVENT, { detail: me.current }));
      setSpeakingId(id);
      let owned: string | null = null;
      try {
        let played = false;
        try {
          const reply = await client.speech({
            input: firstChars(body, SPEECH_SERVICE_CHARS),
            voice: speechVoice(lang, body),
            model: "tts-1",
          });
          if (reply.ok && reply.audio) {
            const { url, owned: isOwned } = await playableUrl(reply.audio, apiBase);
            if (isOwned) owned = url;
            const el = new Audio(url);
            audio.current = el;
            const ended = untilEnded(el);
            await el.play();
            played = true;
            await ended;
          }
        } catch {
          played = false;
        }
        if (!played) await speakLocally(body, lang);
      } catch (e) {
        live.current.setNotice(e instanceof Error ? e.message : String(e));
      } finally {
        if (owned) URL.revokeObjectURL(owned);
        setSpeakingId((cur) => (cur === id ? null : cur));
      }
    },
    [silence],
  );

  return { speakingId, speak };
}
