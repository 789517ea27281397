// "Speak reply": reads a reply aloud; while it is read the button shows a stop square
// and is disabled.

import type { VoiceTexts } from "../i18n/voice";

interface Props {
  speaking: boolean;
  onSpeak(): void;
  t: VoiceTexts;
  /** On a summary card: an icon with the label as its tooltip. */
  compact?: boolean;
}

export function SpeakButton({ speaking, onSpeak, t, compact }: Props) {
  const tip = speaking ? t.speak.speaking : t.speak.label;
  return (
    <button
      type="button"
      className={`cb-msg-action cb-speak${speaking ? " is-speaking" : ""}${compact ? " is-compact" : ""}`}
      title={tip}
      aria-label={t.speak.label}
      disabled={speaking}
      onClick={onSpeak}
    >
      {speaking ? (
        <svg viewBox="0 0 24 24" width="12" height="12" aria-hidden="true">
          <rect x="5" y="5" width="14" height="14" rx="2" fill="currentColor" />
        </svg>
      ) : compact ? (
        <svg viewBox="0 0 24 24" width="14" height="14" aria-hidden="true">
          <path
            d="M4 10v4h4l5 4V6L8 10H4Zm12-1a4 4 0 0 1 0 6m2-9a8 8 0 0 1 0 12"
            fill="none"
            stroke="currentColor"
            strokeWidth="1.7"
            strokeLinecap="round"
            strokeLinejoin="round"
          />
        </svg>
      ) : (
        t.speak.label
      )}
    </button>
  );
}
