// Korean: the "New room" dialog, the room roster entry and the organisation chart.
export const rooms = {
  create: {
    title: "새 룸",
    intro: "직원은 두 명 이상이어야 합니다. 도구는 각자 비공개로 쓰고, 룸에는 SendMessage만 전달됩니다.",
    name: "이름",
    defaultName: "상황실",
    description: "설명",
    descriptionPlaceholder: "이 룸의 용도 (선택)",
    members: "멤버",
    cancel: "취소",
    create: "룸 만들기",
    creating: "만드는 중…",
  },
  entry: {
    role: "그룹 룸",
    badge: "룸",
    preview: "그룹 채팅",
  },
  org: {
    title: "조직도 · 룸과 직원",
    openRoom: "{name} 룸 열기",
    openBot: "{name} 봇 열기",
    rooms: "룸",
    staff: "직원",
    links: "소속",
    none: "아직 룸이 없습니다.",
  },
};
