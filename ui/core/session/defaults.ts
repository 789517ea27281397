// The session data before (or without) a bootstrap.
import { defaultLoginUrl } from "./loginAddress";
import type { CloudComputerSize, SessionData } from "./types";

export const DEFAULT_CLOUD_COMPUTER: CloudComputerSize = {
  vCpu: 8,
  memoryGiB: 16,
  diskGiB: 0.5,
  gpu: "shared-pool",
  maxConcurrentJobs: 1,
};

export function emptySessionData(): SessionData {
  return {
    user: null,
    userId: null,
    userName: "",
    source: "",
    viewerRole: "owner",
    workspaceName: "",
    notificationSettings: null,
    modelConnected: null,
    modelHealth: { state: "unknown", unavailable: [], total: 0 },
    defaultModel: null,
    chatModels: [],
    cloudAgentOnline: null,
    bots: [],
    rooms: [],
    activity: [],
    approvals: [],
    plugins: [],
    oauthConfigured: null,
    skills: [],
    plan: null,
    sharedQuota: false,
    cloudVoice: false,
    cloudComputer: { ...DEFAULT_CLOUD_COMPUTER },
    loginUrl: defaultLoginUrl(),
    memories: [],
    goals: [],
    desk: null,
    selectedId: "",
    firstConversation: null,
  };
}
