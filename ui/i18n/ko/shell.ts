import type { PartialSection } from "../types";

// Korean: the shared label table and the coordinator badge; every other shell text shows in English.
export const coordinatorBadge = "조율";

export const shell: PartialSection<"shell"> = {
  labels: {
    search: "검색",
    scenes: "장면",
    confirm: "확인",
    apps: "앱",
    hidden: "숨김",
    mainChats: "메인 채팅",
    sideChats: "사이드 채팅",
    hide: "숨기기",
    show: "보기",
    schedule: "일정",
    add: "추가",
    planLinked: "플랜 연결됨",
    planNotLinked: "플랜 미연결",
    busy: "작업 중",
    saves: "저장",
    memory: "메모리",
    jumpPlaceholder: "사람, 채팅, 일정으로 이동…",
    saveAsPlay: "플레이로 저장",
    tryNow: "실행해 보기",
    guide: "가이드",
  },
  row: { coordinator: "조율" },
};
