// The signed-in workspace as the session layer hands it to the shell.
// Owned by ui/core. Fields are only ever added here, never renamed.
import type { ReactNode } from "react";
import type { BotApiClient } from "../api/client";
import type { ErrorPresentation } from "../api/errors";
import type {
  CurrentUser,
  NotificationSettings,
  RoomRecord,
  StaffBot,
} from "../api/records";

export type { CurrentUser, NotificationSettings, RoomRecord, StaffBot };

/** Interface language code; every locale maps to one of these. */
export type Lang = "en" | "zh" | "ja" | "ko";
export type ThemePreference = "system" | "light" | "dark";
export type AppliedTheme = "light" | "dark";
export type ViewerRole = "guest" | "owner";

export interface ModelHealth {
  /** "unknown" when the service listed no models. */
  state: "unknown" | "degraded" | "healthy";
  /** Names of the models that are cooling down (degraded only). */
  unavailable: string[];
  total: number;
}

export interface CloudComputerSize {
  vCpu: number;
  memoryGiB: number;
  diskGiB: number;
  gpu: string;
  blurb?: string;
  blurbZh?: string;
  maxConcurrentJobs: number;
}

/** Everything the bootstrap and the secondary loads filled in. */
export interface SessionData {
  user: CurrentUser | null;
  userId: string | null;
  /** Display name of the signed-in user ("" when unknown). */
  userName: string;
  /** "guest", "membership" or another text from the service. */
  source: string;
  viewerRole: ViewerRole;
  workspaceName: string;
  notificationSettings: NotificationSettings | null;
  /** null while undecided (the health probe failed and nothing else told). */
  modelConnected: boolean | null;
  modelHealth: ModelHealth;
  defaultModel: string | null;
  /** Model ids offered in the composer's picker (allowed ids only). */
  chatModels: string[];
  /** null while undecided. */
  cloudAgentOnline: boolean | null;
  bots: StaffBot[];
  rooms: RoomRecord[];
  activity: unknown[];
  approvals: unknown[];
  plugins: unknown[];
  /** From `/v1/plugins` `oauthConfigured`; null until loaded. */
  oauthConfigured: unknown;
  skills: unknown[];
  plan: string | null;
  sharedQuota: boolean;
  cloudVoice: boolean;
  cloudComputer: CloudComputerSize;
  /** Where "Sign in" leads in a browser. */
  loginUrl: string;
  memories: unknown[];
  goals: unknown[];
  desk: unknown;
  /** The conversation picked by the bootstrap ("" with an empty roster). */
  selectedId: string;
  /** The reply of `botDetail` for `selectedId` when it loaded in time. */
  firstConversation: { botId: string; detail: unknown } | null;
}

export interface SessionActions {
  /** The root's failure handler: "login" → sign-in gate; cancellations are silent; else the error deck. */
  reportFailure(error: unknown): void;
  /** Short text in the notice toast; null clears it. */
  setNotice(text: string | null): void;
  setPageError(text: string | null): void;
  dismissErrorDeck(): void;
  /** Run the bootstrap sequence again. */
  retry(): void;
  /** Apply a session token (trimmed); failures go to the failure handler. */
  applyToken(token: string): Promise<void>;
  /** `logout` (failure ignored), then reload the page. */
  signOut(): Promise<void>;
  setTheme(pref: ThemePreference): void;
  /** system → light → dark → system */
  cycleTheme(): void;
  /** Switch the interface language (a full locale or a code). */
  setLocale(locale: string): void;
  /** Save a locale to the account (`updateMe`) and switch to the returned one. */
  saveLocale(locale: string): Promise<void>;
  /** Replace parts of the session data (reloaded lists, selection …). */
  update(patch: Partial<SessionData> | ((prev: SessionData) => Partial<SessionData>)): void;
}

export interface WorkspaceSession {
  readonly apiBase: string;
  /** The one API client of the page. */
  readonly client: BotApiClient;
  /** Interface language code and the full locale it came from. */
  readonly lang: Lang;
  readonly locale: string;
  /** Bridge present at start (desktop program). */
  readonly bridgePresent: boolean;
  /** Desktop runtime: bridge, public global or desktop flag. */
  readonly desktopRuntime: boolean;
  readonly themePreference: ThemePreference;
  readonly appliedTheme: AppliedTheme;
  readonly data: SessionData;
  /** Toast sources, in the order the shell picks them. */
  readonly errorDeck: ErrorPresentation | null;
  readonly pageError: string | null;
  readonly notice: string | null;
  readonly actions: SessionActions;
  /** The computer-permissions section for the account preferences, when supplied. */
  readonly permissionsSection?: ReactNode;
}
