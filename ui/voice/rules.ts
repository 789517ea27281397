// The rules of dictation and spoken replies, with no browser objects: what a press of
// the voice button does, how dictated text joins the input, which voice reads a text.

export type DictationMode = "idle" | "listening" | "recording";

export interface VoiceAbility {
  /** The service transcribes or speaks (bootstrap features or audio). */
  cloud: boolean;
  /** The web view has its own speech recognition. */
  browser: boolean;
  /** The interface language code ("en", "zh", …). */
  lang: string;
}

/** Chinese, Japanese and Korean dictate better through the service. */
export function prefersCloud(lang: string): boolean {
  return /^(zh|ja|ko)/.test(lang);
}

export type PressStep =
  | { do: "stop" }
  | { do: "record" }
  | { do: "recognise"; language: string }
  | { do: "notice"; notice: "unsupported" };

/** What a press of the voice button does in `mode`. */
export function pressStep(mode: DictationMode, a: VoiceAbility): PressStep {
  if (mode !== "idle") return { do: "stop" };
  if (prefersCloud(a.lang) && a.cloud) return { do: "record" };
  if (!a.browser) return a.cloud ? { do: "record" } : { do: "notice", notice: "unsupported" };
  return { do: "recognise", language: a.lang.startsWith("zh") ? "zh-CN" : "en-US" };
}

/** After the browser's recognition fails: record through the service, or say why. */
export function recognitionFailure(
  error: string | undefined,
  cloud: boolean,
): { do: "record" } | { do: "notice"; error: string } {
  if (cloud && (error === "not-allowed" || error === "service-not-allowed" || error === "network"))
    return { do: "record" };
  return { do: "notice", error: error || "error" };
}

export interface RecognitionPiece {
  transcript: string;
  isFinal: boolean;
}

/** The transcript of a result event: the final pieces, else the interim ones, trimmed. */
export function transcriptOf(pieces: readonly RecognitionPiece[]): string {
  const finals = pieces.filter((p) => p.isFinal);
  return (finals.length ? finals : pieces).map((p) => p.transcript).join("").trim();
}

/** The input while dictating: the text it had at the start, a space, the transcript. */
export function dictatedInput(base: string, transcript: string): string {
  return base ? `${base} ${transcript}` : transcript;
}

/** The input after a transcription: the trimmed text is added after the trimmed input. */
export function appendTranscript(input: string, text: string): string {
  const add = text.trim();
  if (!add) return input;
  const have = input.trim();
  return have ? `${have} ${add}` : add;
}

/** Recordings shorter than this carry no speech. */
export const MIN_RECORDING_BYTES = 64;

/** The recorder's type: Opus in WebM when the engine has it, else WebM, else its own. */
export function recorderMime(supported: (type: string) => boolean): string | undefined {
  if (supported("audio/webm;codecs=opus")) return "audio/webm;codecs=opus";
  if (supported("audio/webm")) return "audio/webm";
  return undefined;
}

/** The transcription language for the interface. */
export function transcribeLanguage(lang: string): string {
  return lang.startsWith("zh") ? "zh" : "en";
}

// ---- spoken replies ----

export const SPEECH_SERVICE_CHARS = 2400;
export const SPEECH_LOCAL_CHARS = 2000;

/** A text looks Chinese when its first 400 characters hold at least 2 CJK ideographs,
 * or ideographs make up more than 15 % of their non-space characters. */
export function looksChinese(text: string): boolean {
  const head = Array.from(text).slice(0, 400);
  let han = 0;
  let other = 0;
  for (const ch of head) {
    const cp = ch.codePointAt(0)!;
    if (cp >= 0x4e00 && cp <= 0x9fff) han++;
    else if (!/\s/.test(ch)) other++;
  }
  return han >= 2 || (han + other > 0 && han / (han + other) > 0.15);
}

/** The voice that reads a text; an asked voice of 2–40 letters, digits or "_" wins. */
export function speechVoice(lang: string, text: string, asked?: string): string {
  if (asked && /^[A-Za-z0-9_]{2,40}$/.test(asked)) return asked;
  return lang.startsWith("zh") || looksChinese(text) ? "Uncle_Fu" : "Vivian";
}

/** The web view's own synthesis language. */
export function localSpeechLang(lang: string): string {
  return lang.startsWith("zh") ? "zh-CN" : "en-US";
}
