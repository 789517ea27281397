// Session, sign-in and start-up texts.
export const core = {
  gate: {
    mark: "✦",
    loading: "Opening your work assistant…",
    title: "Morvex Bot",
    tagline: "Your work assistant · say it once, it keeps going",
    retry: "Retry",
    errorTitle: "Cloud unreachable",
    macDownload: "Get Mac",
    windowsDownload: "Get Windows",
    features: [
      { title: "One front door", text: "Other roles stay behind it and get dispatched" },
      { title: "Account computer", text: "One Morvex OS shared by every bot · browser, screenshots, routines" },
      { title: "Plugins & approvals", text: "Real Gmail / Drive / Calendar OAuth · human-in-the-loop" },
    ],
  },
  session: {
    cloudTimeout: "Cloud timed out — retry",
    oauthFailed: "OAuth failed: ",
    unknownReason: "unknown",
  },
  errors: {
    remedies: {
      login: { title: "Sign in required", action: "Sign in" },
      retry: { title: "Temporary failure", action: "Retry" },
      upgrade: { title: "Plan limit", action: "Upgrade" },
      switch_model: { title: "Use an official model", action: "Switch model" },
      dismiss: { title: "Something went wrong", action: "OK" },
    },
    networkBody: "Could not reach the network. Check your connection and retry.",
    stopped: "Stopped",
    tryAgain: "Please try again.",
  },
};
