import type { VoiceTexts } from "../voice";

export const voice: VoiceTexts = {
  button: {
    label: "음성 입력",
    stop: "듣기 중지",
    tipCloud: "음성 (브라우저 인식 · 클라우드 받아쓰기 대체)",
    tipBrowser: "음성 입력 (브라우저 인식)",
    tipNone: "음성을 지원하지 않습니다",
  },
  hint: {
    recording: "녹음 중… 다시 누르면 멈추고 받아씁니다",
    listening: "듣는 중… · 다시 누르면 멈춥니다",
  },
  notice: {
    unsupported: "음성 인식을 지원하지 않습니다 — Chrome/Edge 또는 클라우드 음성을 사용하세요",
    voiceError: "음성 오류: {error} (마이크 사용을 허용하세요)",
    noMicrophone: "마이크를 사용할 수 없습니다",
    tooShort: "녹음이 너무 짧습니다",
    nothingHeard: "인식된 음성이 없습니다",
  },
  speak: {
    label: "답장 읽어 주기",
    speaking: "읽는 중",
  },
};
