import type { PartialSection } from "../types";

// The landing column shows in English.
export const signin: PartialSection<"signin"> = {
  gate: {
    signInTitle: "Morvex로 로그인",
    signInText:
      "로그인하면 한 명의 도우미와 대화합니다. 일하는 방식을 기억하고, 끝나지 않은 목표는 계속됩니다. 메일과 결제는 당신의 확인을 기다립니다.",
    signIn: "로그인",
    pricing: "요금제",
    tokenHint:
      "앱으로 돌아오지 않았다면: 브라우저 페이지의 토큰을 붙여 넣으세요",
    tokenFold: "브라우저에서 돌아오지 않았나요?",
    tokenPlaceholder: "세션 토큰",
    connect: "연결",
  },
};
