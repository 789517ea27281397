// Texts of the desktop sign-in gate's landing column.
export const signin = {
  gate: {
    signInTitle: "Sign in with Morvex",
    signInText:
      "After sign-in you talk to one assistant. It remembers how you work, and unfinished goals continue. Mail and payments wait for you.",
    signIn: "Sign in",
    pricing: "Pricing",
    tokenHint:
      "If the app did not return: paste the token from the browser page",
    tokenFold: "Browser did not return?",
    tokenPlaceholder: "session token",
    connect: "Connect",
  },
  landing: {
    brandFirst: "Morvex",
    brandSecond: "Bot",
    platformMac: "macOS",
    platformWindows: "Windows",
    eyebrow: "Your AI workforce",
    titleFirst: "Give work to AI.",
    titleSecond: "Keep time for yourself.",
    text: "One assistant with every specialist you need. From an email to an entire project, say it once and keep work moving.",
    trust: "Your cloud computer · You approve critical actions",
    demoLabel: "Coordinating your team",
    demoPrompt:
      "Summarize this week's customer feedback and recommend next steps",
    demoAnswer:
      "128 responses organized into a clear set of product recommendations.",
    demoTasks: [
      "Organize feedback",
      "Identify patterns",
      "Draft recommendations",
    ],
    features: [
      {
        title: "One front door. A full team.",
        text: "Your assistant understands the goal and coordinates specialist bots.",
      },
      {
        title: "Work that keeps moving",
        text: "Context and ways of working stay with you, so unfinished goals continue.",
      },
      {
        title: "You make the final call",
        text: "Sending, paying, and publishing always wait for your approval.",
      },
    ],
  },
};
