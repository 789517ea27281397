import type { PartialSection } from "../types";

// Gate, session and error texts; the mark and the product name stay as in English.
export const core: PartialSection<"core"> = {
  gate: {
    loading: "업무 도우미를 여는 중…",
    tagline: "당신의 업무 도우미 · 한 번 말하면 계속 진행합니다",
    retry: "다시 시도",
    errorTitle: "클라우드에 연결할 수 없음",
    macDownload: "Mac용 받기",
    windowsDownload: "Windows용 받기",
    features: [
      { title: "하나의 입구", text: "다른 역할은 뒤에서 배정을 기다립니다" },
      { title: "계정 컴퓨터", text: "모든 Bot이 함께 쓰는 Morvex OS · 브라우저, 스크린샷, 예약 작업" },
      { title: "앱과 승인", text: "실제 Gmail / Drive / Calendar OAuth · 사람이 최종 확인" },
    ],
  },
  errors: {
    remedies: {
      login: { title: "로그인이 필요합니다", action: "로그인" },
      retry: { title: "일시 실패", action: "다시 시도" },
      upgrade: { title: "한도 초과", action: "요금제" },
      switch_model: { title: "공식 모델로 전환", action: "모델 변경" },
      dismiss: { title: "오류", action: "닫기" },
    },
    networkBody: "네트워크에 연결하지 못했습니다. 다시 시도해 주세요.",
    stopped: "중지됨",
  },
  session: {
    cloudTimeout: "클라우드 응답 시간 초과 — 다시 시도",
    oauthFailed: "OAuth 실패: ",
    unknownReason: "알 수 없음",
  },
};
