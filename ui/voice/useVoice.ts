// Voice in one conversation view: the composer's microphone (with its hint) and the
// "Speak reply" state its rows share.

import { createElement, useMemo, type ReactNode } from "react";
import { useSession } from "../core/session/context";
import { voiceTexts, type VoiceTexts } from "../i18n/voice";
import { useDictation } from "./useDictation";
import { useSpeaker } from "./useSpeaker";
import { VoiceButton, VoiceHint } from "./VoiceButton";
import "./voice.css";

/** What a row needs to offer "Speak reply". */
export interface RowSpeech {
  speakingId: string | null;
  speak(id: string, text: string): void;
  t: VoiceTexts;
}

export interface VoiceArgs {
  input: string;
  setInput(value: string): void;
  setNotice(notice: string | null): void;
  pendingAttachments: number;
  sending: boolean;
}

export function useVoice(a: VoiceArgs): { button: ReactNode; hint: ReactNode; speech: RowSpeech } {
  const session = useSession();
  const lang = session.lang as string;
  const t = voiceTexts(session.lang);
  const cloud = !!session.data.cloudVoice;
  const dictation = useDictation({
    lang,
    cloud,
    client: session.client,
    input: a.input,
    setInput: a.setInput,
    setNotice: a.setNotice,
    t,
  });
  const speaker = useSpeaker({
    lang,
    client: session.client,
    apiBase: session.apiBase,
    setNotice: a.setNotice,
  });
  // Offered on an empty composer with nothing attached and no turn being sent, and
  // kept while dictating so the second press can stop it.
  const shown =
    dictation.mode !== "idle" || (a.input.trim() === "" && a.pendingAttachments === 0 && !a.sending);
  const { speakingId, speak } = speaker;
  const speech = useMemo(
    () => ({ speakingId, speak: (id: string, text: string) => void speak(id, text), t }),
    [speakingId, speak, t],
  );
  return {
    button: shown
      ? createElement(VoiceButton, {
          mode: dictation.mode,
          available: dictation.available,
          cloud,
          onPress: dictation.press,
          t,
        })
      : null,
    hint: createElement(VoiceHint, { mode: dictation.mode, t }),
    speech,
  };
}
