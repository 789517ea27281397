export const rooms = {
  create: { title: "새 룸", name: "이름", members: "멤버", cancel: "취소", create: "룸 만들기" },
  entry: { role: "그룹 룸", badge: "룸", preview: "그룹 채팅" },
};
