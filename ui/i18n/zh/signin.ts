import type { Dictionary } from "../types";

export const signin: Dictionary["signin"] = {
  gate: {
    signInTitle: "使用 Morvex 账号登录",
    signInText:
      "登录后只跟小助理说。它记住你的工作规矩，没做完的会继续。发信和付款要你点头。",
    signIn: "登录",
    pricing: "查看套餐",
    tokenHint: "若未自动回跳：粘贴浏览器页中的登录令牌",
    tokenFold: "浏览器没有回跳？",
    tokenPlaceholder: "登录令牌",
    connect: "连接",
  },
  landing: {
    brandFirst: "Morvex",
    brandSecond: "Bot",
    platformMac: "macOS",
    platformWindows: "Windows",
    eyebrow: "你的 AI 员工团队",
    titleFirst: "把工作交给 AI。",
    titleSecond: "把时间留给自己。",
    text: "一个助理，背后是你需要的所有专才。从一封邮件到一整个项目，说一次，工作就会继续推进。",
    trust: "你的云端电脑 · 关键操作由你批准",
    demoLabel: "正在协调你的团队",
    demoPrompt: "总结本周的客户反馈，并给出下一步建议",
    demoAnswer: "128 条反馈已整理成一份清晰的产品建议。",
    demoTasks: ["整理反馈", "找出规律", "起草建议"],
    features: [
      {
        title: "一个入口，一整支团队。",
        text: "助理理解目标，并协调各个专才 Bot。",
      },
      {
        title: "工作不断推进",
        text: "上下文和工作方式留在你这里，没做完的目标会继续。",
      },
      { title: "最后由你拍板", text: "发送、付款和发布，始终等待你的批准。" },
    ],
  },
};
