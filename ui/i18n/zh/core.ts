import type { Dictionary } from "../types";

export const core: Dictionary["core"] = {
  gate: {
    mark: "✦",
    loading: "正在打开你的工作助手…",
    title: "Morvex Bot",
    tagline: "你的工作助手 · 说一句，它接着做",
    retry: "重试",
    errorTitle: "无法连接云端",
    macDownload: "下载 Mac",
    windowsDownload: "下载 Windows",
    features: [
      { title: "一个入口", text: "其他岗位在后面，由小助理去派" },
      { title: "账号电脑", text: "一台 Morvex OS · 所有 Bot 共用 · 浏览器 / 截图 / 定时" },
      { title: "应用与确认", text: "Gmail / Drive / Calendar 真授权 · 敏感操作需批准" },
    ],
  },
  session: {
    cloudTimeout: "云端响应超时，请重试",
    oauthFailed: "OAuth 失败：",
    unknownReason: "unknown",
  },
  errors: {
    remedies: {
      login: { title: "需要登录", action: "登录" },
      retry: { title: "暂时失败", action: "重试" },
      upgrade: { title: "额度不足", action: "套餐" },
      switch_model: { title: "换一个公开模型", action: "换模型" },
      dismiss: { title: "出错了", action: "知道了" },
    },
    networkBody: "网络连接失败，请检查网络后重试。",
    stopped: "已停止",
    tryAgain: "请稍后重试。",
  },
};
