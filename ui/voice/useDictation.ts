// Dictation into the composer: the web view's own recognition where it has one,
// otherwise a recording that the service transcribes. Leaving the view stops both and
// releases the microphone.

import { useCallback, useEffect, useRef, useState } from "react";
import type { BotApiClient } from "../core/api/client";
import { fill, type VoiceTexts } from "../i18n/voice";
import {
  MIN_RECORDING_BYTES,
  appendTranscript,
  dictatedInput,
  pressStep,
  recognitionFailure,
  recorderMime,
  transcribeLanguage,
  transcriptOf,
  type DictationMode,
  type RecognitionPiece,
} from "./rules";

interface RecognitionLike {
  lang: string;
  continuous: boolean;
  interimResults: boolean;
  onresult: ((e: { results: ArrayLike<ArrayLike<{ transcript: string }> & { isFinal: boolean }> }) => void) | null;
  onerror: ((e: { error?: string }) => void) | null;
  onend: (() => void) | null;
  start(): void;
  stop(): void;
  abort(): void;
}
type RecognitionClass = new () => RecognitionLike;

function recognitionClass(): RecognitionClass | null {
  const w = window as unknown as Record<string, RecognitionClass | undefined>;
  return w.SpeechRecognition ?? w.webkitSpeechRecognition ?? null;
}

function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export interface DictationArgs {
  lang: string;
  /** The service transcribes (bootstrap). */
  cloud: boolean;
  client: BotApiClient;
  input: string;
  setInput(value: string): void;
  setNotice(notice: string | null): void;
  t: VoiceTexts;
}

export function useDictation(a: DictationArgs) {
  const [mode, setMode] = useState<DictationMode>("idle");
  const browser = recognitionClass() !== null;
  // Whatever the handlers below need at the time they run, not at the time they were made.
  const live = useRef(a);
  live.current = a;
  const modeRef = useRef(mode);
  modeRef.current = mode;
  const recognition = useRef<RecognitionLike | null>(null);
  const recorder = useRef<MediaRecorder | null>(null);
  const stream = useRef<MediaStream | null>(null);
  const chunks = useRef<Blob[]>([]);
  const gone = useRef(false);

  const release = useCallback(() => {
    stream.current?.getTracks().forEach((track) => track.stop());
    stream.current = null;
    recorder.current = null;
  }, []);

  const transcribe = useCallback(
    async (type: string) => {
      const blob = new Blob(chunks.current, { type });
      chunks.current = [];
      release();
      const { t, client, lang } = live.current;
      try {
        if (gone.current) return;
        if (blob.size < MIN_RECORDING_BYTES) {
          live.current.setNotice(t.notice.tooShort);
          return;
        }
        const reply = await client.transcribe(blob, {
          language: transcribeLanguage(lang),
          mime: type,
          model: "faster-whisper-medium",
        });
        if (gone.current) return;
        const text = (reply.text ?? "").trim();
        if (text) live.current.setInput(appendTranscript(live.current.input, text));
        else live.current.setNotice(t.notice.nothingHeard);
      } catch (e) {
        if (!gone.current) live.current.setNotice(messageOf(e));
      } finally {
        if (!gone.current) setMode("idle");
      }
    },
    [release],
  );

  const record = useCallback(async () => {
    const { t } = live.current;
    if (!navigator.mediaDevices?.getUserMedia || typeof MediaRecorder === "undefined") {
      live.current.setNotice(t.notice.noMicrophone);
      setMode("idle");
      return;
    }
    try {
      setMode("recording");
      const media = await navigator.mediaDevices.getUserMedia({ audio: true, video: false });
      stream.current = media;
      // Stopped (or left) while the microphone was being asked for.
      if (gone.current || modeRef.current !== "recording") return release();
      const mime = recorderMime((type) => MediaRecorder.isTypeSupported(type));
      const rec = new MediaRecorder(media, mime ? { mimeType: mime } : undefined);
      chunks.current = [];
      rec.ondataavailable = (e) => {
        if (e.data.size > 0) chunks.current.push(e.data);
      };
      rec.onstop = () => void transcribe(rec.mimeType || "audio/webm");
      recorder.current = rec;
      rec.start();
    } catch (e) {
      release();
      live.current.setNotice(messageOf(e));
      setMode("idle");
    }
  }, [release, transcribe]);

  const recognise = useCallback(
    (language: string) => {
      const Recognition = recognitionClass()!;
      const base = live.current.input;
      let switched = false;
      try {
        const r = new Recognition();
        r.lang = language;
        r.continuous = false;
        r.interimResults = true;
        r.onresult = (e) => {
          const pieces: RecognitionPiece[] = Array.from(e.results, (res) => ({
            transcript: res[0]?.transcript ?? "",
            isFinal: res.isFinal,
          }));
          live.current.setInput(dictatedInput(base, transcriptOf(pieces)));
        };
        r.onerror = (e) => {
          const next = recognitionFailure(e.error, live.current.cloud);
          if (next.do === "record") {
            switched = true;
            recognition.current = null;
            void record();
          } else {
            live.current.setNotice(fill(live.current.t.notice.voiceError, { error: next.error }));
          }
        };
        r.onend = () => {
          if (recognition.current === r) recognition.current = null;
          if (!switched && !gone.current) setMode("idle");
        };
        recognition.current = r;
        setMode("listening");
        r.start();
      } catch (e) {
        recognition.current = null;
        if (live.current.cloud) void record();
        else {
          live.current.setNotice(messageOf(e));
          setMode("idle");
        }
      }
    },
    [record],
  );

  const press = useCallback(() => {
    const { cloud, lang, t } = live.current;
    live.current.setNotice(null);
    const step = pressStep(modeRef.current, { cloud, browser: recognitionClass() !== null, lang });
    switch (step.do) {
      case "stop":
        if (recorder.current && recorder.current.state !== "inactive") {
          recorder.current.stop();
          return;
        }
        if (recognition.current) recognition.current.stop();
        // Stopped before the microphone answered: nothing was recorded.
        else if (modeRef.current === "recording") live.current.setNotice(t.notice.tooShort);
        release();
        setMode("idle");
        return;
      case "record":
        void record();
        return;
      case "notice":
        live.current.setNotice(t.notice.unsupported);
        return;
      case "recognise":
        recognise(step.language);
    }
  }, [record, recognise, release]);

  useEffect(() => {
    gone.current = false;
    return () => {
      gone.current = true;
      recognition.current?.abort();
      recognition.current = null;
      if (recorder.current && recorder.current.state !== "inactive") recorder.current.stop();
      stream.current?.getTracks().forEach((track) => track.stop());
      stream.current = null;
    };
  }, []);

  return { mode, press, available: browser || a.cloud, browser };
}
