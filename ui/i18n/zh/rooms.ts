import type { RoomsTexts } from "../rooms";

export const rooms: RoomsTexts = {
  create: {
    title: "新建房间",
    intro: "至少两名员工。工具保持私有，只有 SendMessage 会发到房间。",
    name: "名称",
    defaultName: "作战室",
    description: "说明",
    descriptionPlaceholder: "这个房间做什么（可选）",
    members: "成员",
    cancel: "取消",
    create: "创建房间",
    creating: "创建中…",
  },
  entry: {
    role: "群聊房间",
    badge: "房间",
    preview: "群聊",
  },
  org: {
    title: "组织图 · 房间与员工",
    openRoom: "打开房间 {name}",
    openBot: "打开 Bot {name}",
    rooms: "房间",
    staff: "员工",
    links: "成员关系",
    none: "还没有房间。",
  },
};
