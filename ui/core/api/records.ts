// Plain records as the service returns them. The client passes them through
// unchanged; only the fields the interface reads are named here.

export type LocalisedFields = {
  nameZh?: string;
  nameJa?: string;
  nameKo?: string;
  roleZh?: string;
  roleJa?: string;
  roleKo?: string;
  badgeZh?: string;
  badgeJa?: string;
  badgeKo?: string;
};

export interface BotFace {
  color?: string;
  icon?: string;
  shape?: string;
}

/** A staff bot or a room ("room-…" / "grp-…" ids carry `memberIds`). */
export interface StaffBot extends LocalisedFields {
  id: string;
  name: string;
  role?: string;
  badge?: string;
  preview?: string;
  previewZh?: string;
  kind?: "coordinator" | "specialist" | "group" | string;
  color?: string;
  icon?: string;
  shape?: string;
  face?: BotFace;
  toolKinds?: string[];
  systemPrompt?: string;
  model?: string;
  links?: unknown[];
  pinned?: boolean;
  hidden?: boolean;
  unread?: boolean;
  memberIds?: string[];
  lastActiveAt?: string;
  [field: string]: unknown;
}

/** A room as `/v1/groups` and the bootstrap return it. */
export interface RoomRecord extends StaffBot {
  memberIds?: string[];
}

export interface NotificationSettings {
  [field: string]: unknown;
}

export interface CurrentUser {
  id: string;
  displayName?: string;
  email?: string;
  locale?: string;
  localeSaved?: boolean;
  timezone?: string;
  theme?: string;
  planId?: string;
  notificationSettings?: NotificationSettings;
  [field: string]: unknown;
}

export interface CloudComputerRecord {
  virtual?: {
    vCpu?: number;
    memoryGiB?: number;
    diskGiB?: number;
    gpu?: string;
    blurb?: string;
    blurbZh?: string;
  };
  hard?: { maxConcurrentJobs?: number };
}

/** The reply of GET /v1/bootstrap (fields the session reads). */
export interface BootstrapReply {
  user?: CurrentUser;
  source?: string;
  workspace?: { name?: string; [field: string]: unknown };
  bots?: StaffBot[];
  groups?: RoomRecord[];
  activity?: unknown[];
  approvals?: unknown[];
  plugins?: unknown[];
  features?: { sharedQuota?: boolean; cloudAsr?: boolean; voiceTts?: boolean };
  quotaShared?: boolean;
  audio?: { configured?: boolean };
  cloudComputer?: CloudComputerRecord;
  [field: string]: unknown;
}

export interface HealthReply {
  upstreamConfigured?: boolean;
  upstreamHealth?: { model: string; coolingForMs?: number }[];
  agentNode?: { online?: boolean };
  [field: string]: unknown;
}

export interface ModelsReply {
  default?: string;
  data?: { id: string }[];
}
