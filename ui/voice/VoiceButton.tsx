// The composer's microphone: starts and stops dictation; while active it is
// highlighted, shows a stop square and a hint under the composer says what happens.

import type { VoiceTexts } from "../i18n/voice";
import type { DictationMode } from "./rules";

interface Props {
  mode: DictationMode;
  /** Browser recognition or the service can take dictation. */
  available: boolean;
  cloud: boolean;
  onPress(): void;
  t: VoiceTexts;
}

export function voiceTip(t: VoiceTexts, cloud: boolean, available: boolean): string {
  if (cloud) return t.button.tipCloud;
  return available ? t.button.tipBrowser : t.button.tipNone;
}

export function VoiceButton({ mode, available, cloud, onPress, t }: Props) {
  const active = mode !== "idle";
  return (
    <button
      type="button"
      className={`cb-cv-icon cb-voice${active ? " is-active" : ""}`}
      title={voiceTip(t, cloud, available)}
      aria-label={active ? t.button.stop : t.button.label}
      aria-pressed={active}
      disabled={!available}
      onClick={onPress}
    >
      <svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true">
        {active ? (
          <rect x="6" y="6" width="12" height="12" rx="2" fill="currentColor" />
        ) : (
          <path
            d="M12 3a3 3 0 0 0-3 3v6a3 3 0 0 0 6 0V6a3 3 0 0 0-3-3Zm-6 9a6 6 0 0 0 12 0M12 18v3"
            fill="none"
            stroke="currentColor"
            strokeWidth="1.7"
            strokeLinecap="round"
          />
        )}
      </svg>
    </button>
  );
}

export function VoiceHint({ mode, t }: { mode: DictationMode; t: VoiceTexts }) {
  if (mode === "idle") return null;
  return (
    <div className="cb-voice-hint" role="status">
      {mode === "recording" ? t.hint.recording : t.hint.listening}
    </div>
  );
}
