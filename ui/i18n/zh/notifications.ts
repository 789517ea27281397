import type { NotificationTexts } from "../notifications";

export const notifications: NotificationTexts = {
  bell: "通知",
  bellLabel: "通知，{n} 条未读",
  centre: "通知中心",
  heading: "通知",
  all: "全部",
  settings: "设置",
  markAll: "全部已读",
  empty: "还没有通知。完成的后台任务、例行任务、同事交接和待批准事项会显示在这里。",
  failed: " · 失败",
  waiting: " · 等你处理",
  unread: "未读",
  alertMe: "提醒我",
  kinds: {
    worker: "后台任务",
    routine: "例行任务",
    handoff: "同事交接",
    approval: "待批准",
  },
  delivery: "提醒方式",
  desktop: "桌面通知",
  browser: "浏览器提醒",
  permission: {
    granted: "已允许",
    denied: "已在浏览器设置中阻止",
    unsupported: "此处不支持",
    default: "尚未允许",
  },
  sound: "提示音",
  email: "同时发邮件到",
  note: "设置跟账号保存。通知中心一直可用。",
};
