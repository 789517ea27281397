import type { Dictionary } from "../types";

export const core: Dictionary["core"] = {
  gate: {
    mark: "✦",
    loading: "正在打开你的工作助手…",
    title: "Morvex Bot",
    tagline: "你的工作助手 · 说一句，它接着做",
    signInTitle: "使用 Morvex 账号登录",
    signInText: "登录后只跟小助理说。它记住你的工作规矩，没做完的会继续。发信和付款要你点头。",
    signIn: "登录",
    pricing: "查看套餐",
    retry: "重试",
    errorTitle: "无法连接云端",
    tokenHint: "若未自动回跳：粘贴浏览器页中的登录令牌",
    tokenFold: "浏览器没有回跳？",
    tokenPlaceholder: "登录令牌",
    connect: "连接",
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
