// Dictation in the composer and spoken replies.

export const voice = {
  button: {
    label: "Voice input",
    stop: "Stop listening",
    tipCloud: "Voice (browser STT · cloud ASR fallback)",
    tipBrowser: "Voice input (browser STT)",
    tipNone: "Speech not supported",
  },
  hint: {
    recording: "Recording… tap again to stop & transcribe",
    listening: "Listening… · tap again to stop",
  },
  notice: {
    unsupported: "Speech recognition unsupported — use Chrome/Edge or cloud voice",
    voiceError: "Voice error: {error} (allow mic permission)",
    noMicrophone: "Microphone unavailable",
    tooShort: "Recording too short",
    nothingHeard: "No speech recognized",
  },
  speak: {
    label: "Speak reply",
    speaking: "Speaking",
  },
};
