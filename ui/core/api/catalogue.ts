// The API operations of the client, one row each. Paths use {name} for the
// segments the caller fills in (URL-encoded). The table is checked against
// contract/catalogue.json by catalogue.test.ts so the two cannot drift.

export type HttpMethod = "GET" | "POST" | "PUT" | "PATCH" | "DELETE";

/**
 * - "json": the caller's object (with `defaults` under and `fixed` over it);
 * - "empty": the literal "{}";
 * - "none": no body;
 * - "multipart": a form (uploads and transcription, written out in the client).
 */
export type BodyKind = "json" | "empty" | "none" | "multipart";

/** text: as given; number: decimal; flag: "1" when true; bit: "1" / "0". */
export type QueryKind = "text" | "number" | "flag" | "bit";

export interface OperationSpec {
  readonly method: HttpMethod;
  readonly path: string;
  readonly body: BodyKind;
  readonly query?: Readonly<Record<string, QueryKind>>;
  /** Send "?" even when no query option is set. */
  readonly alwaysQuery?: boolean;
  readonly defaults?: Readonly<Record<string, unknown>>;
  readonly fixed?: Readonly<Record<string, unknown>>;
  /** A bare string argument is sent as this one field. */
  readonly scalar?: string;
  /** Implemented by hand in the client (streams, uploads, audio, session calls). */
  readonly custom?: true;
}

type Extra = Omit<Partial<OperationSpec>, "method" | "path">;

const get = <P extends string, X extends Extra = Record<never, never>>(path: P, extra?: X) =>
  ({ method: "GET", path, body: "none", ...extra }) as { method: "GET"; path: P; body: "none" } & X;
const del = <P extends string, X extends Extra = Record<never, never>>(path: P, extra?: X) =>
  ({ method: "DELETE", path, body: "none", ...extra }) as { method: "DELETE"; path: P; body: "none" } & X;
const post = <P extends string, B extends BodyKind = "json", X extends Extra = Record<never, never>>(
  path: P,
  body?: B,
  extra?: X,
) => ({ method: "POST", path, body: body ?? "json", ...extra }) as { method: "POST"; path: P; body: B } & X;
const put = <P extends string, X extends Extra = Record<never, never>>(path: P, extra?: X) =>
  ({ method: "PUT", path, body: "json", ...extra }) as { method: "PUT"; path: P; body: "json" } & X;
const patch = <P extends string, X extends Extra = Record<never, never>>(path: P, extra?: X) =>
  ({ method: "PATCH", path, body: "json", ...extra }) as { method: "PATCH"; path: P; body: "json" } & X;
const custom = { custom: true } as const;


export const CATALOGUE = {
  // session, account and workspace-wide
  health: get("/health"),
  ensureSession: get("/v1/me", custom),
  applySessionToken: post("/v1/auth/token", "json", custom),
  logout: post("/v1/auth/logout", "empty", custom),
  bootstrap: get("/v1/bootstrap"),
  models: get("/v1/models"),
  agentStatus: get("/v1/agent/status"),
  updateMe: patch("/v1/me"),
  setTheme: patch("/v1/me", { scalar: "theme" }),
  usageSummary: get("/v1/usage/summary", { query: { days: "number" }, defaults: { days: 14 } }),
  notifications: get("/v1/notifications", { query: { unread: "flag", limit: "number" } }),
  markNotificationsRead: post("/v1/notifications/read"),
  setNotificationSettings: put("/v1/me/notification-settings"),
  search: get("/v1/search", { query: { q: "text" }, scalar: "q" }),
  activity: get("/v1/activity"),
  stopAll: post("/v1/stop-all", "empty"),
  desk: get("/v1/desk"),
  goals: get("/v1/goals"),
  patchGoal: patch("/v1/goals/{id}"),
  memories: get("/v1/memory"),
  team: get("/v1/team"),
  setPrimaryBot: put("/v1/team/primary", { scalar: "botId" }),
  cloudComputer: get("/v1/cloud-computer"),

  // staff bots, threads and turns
  bots: get("/v1/bots", { query: { q: "text" } }),
  createBot: post("/v1/bots"),
  botDetail: get("/v1/bots/{id}"),
  updateBot: patch("/v1/bots/{id}"),
  deleteBot: del("/v1/bots/{id}"),
  duplicateBot: post("/v1/bots/{id}/duplicate", "empty"),
  stopBot: post("/v1/bots/{id}/stop", "empty"),
  listThreads: get("/v1/bots/{id}/threads", { query: { archived: "flag" } }),
  createThread: post("/v1/bots/{id}/threads", "json", { scalar: "title" }),
  updateThread: patch("/v1/bots/{id}/threads/{threadId}"),
  deleteThread: del("/v1/bots/{id}/threads/{threadId}"),
  threadMessages: get("/v1/bots/{id}/messages", { query: { threadId: "text" } }),
  chat: post("/v1/bots/{id}/chat", "json", custom),
  reactMessage: post("/v1/bots/{id}/messages/{messageId}/reactions", "json", { scalar: "emoji" }),
  shareMessage: post("/v1/bots/{id}/messages/{messageId}/share", "empty"),
  uploadAttachment: post("/v1/bots/{id}/attachments", "multipart", custom),
  screen: get("/v1/bots/{id}/screen"),
  botRuns: get("/v1/bots/{id}/runs"),
  hirePlaybook: post("/v1/playbooks/{playbookId}/hire", "empty"),

  // rooms
  groups: get("/v1/groups"),
  createGroup: post("/v1/groups"),
  groupDetail: get("/v1/groups/{id}"),
  groupChatStream: post("/v1/groups/{id}/chat", "json", custom),
  reactGroupMessage: post("/v1/groups/{id}/messages/{messageId}/reactions", "json", { scalar: "emoji" }),

  // background workers, runs, tasks and journal
  listWorkers: get("/v1/workers", { query: { botId: "text", status: "text" } }),
  getWorker: get("/v1/workers/{id}"),
  steerWorker: post("/v1/workers/{id}/steer", "json", { scalar: "text" }),
  stopWorker: post("/v1/workers/{id}/stop", "empty"),
  stopAllWorkers: post("/v1/workers/stop-all", "empty"),
  runDetail: get("/v1/runs/{id}"),
  replayRun: post("/v1/runs/{id}/replay", "empty"),
  resumeRun: post("/v1/runs/{id}/resume", "empty"),
  tasks: get("/v1/tasks", { query: { botId: "text", threadId: "text", status: "text" } }),
  patchTask: patch("/v1/tasks/{id}"),
  setTaskStatus: post("/v1/tasks/{id}/status"),
  deleteTask: { method: "DELETE", path: "/v1/tasks/{id}", body: "json" } as const,
  journal: get("/v1/journal", { query: { day: "text" }, scalar: "day" }),

  // routines
  createRoutine: post("/v1/routines"),
  patchRoutine: patch("/v1/routines/{id}"),
  runRoutine: post("/v1/routines/{id}/run", "empty"),
  pauseRoutine: post("/v1/routines/{id}/pause", "empty"),
  resumeRoutine: post("/v1/routines/{id}/resume", "empty"),
  routineRuns: get("/v1/routines/{id}/runs", { query: { limit: "number" }, defaults: { limit: 20 } }),
  cancelRoutineRun: post("/v1/routines/{id}/runs/{runId}/cancel", "empty"),

  // approvals, secret requests and audit
  approvals: get("/v1/approvals", { query: { status: "text" }, defaults: { status: "pending" }, scalar: "status" }),
  resolveApproval: post("/v1/approvals/{id}/resolve"),
  editApprovalDraft: patch("/v1/approvals/{id}"),
  approvalRules: get("/v1/approval-rules", { query: { botId: "text" } }),
  revokeApprovalRule: del("/v1/approvals/{id}/allow-rule"),
  provideSecret: post("/v1/secret-requests/{id}", "json", { scalar: "value" }),
  cancelSecretRequest: post("/v1/secret-requests/{id}", "json", { fixed: { cancel: true } }),
  auditLog: get("/v1/audit", {
    query: { limit: "number", approvalId: "text", botId: "text" },
    alwaysQuery: true,
  }),
  allowRuleProposals: get("/v1/allow-rule-proposals", { query: { botId: "text" } }),
  confirmAllowRule: post("/v1/allow-rule-proposals/{id}/confirm", "empty"),
  rejectAllowRule: post("/v1/allow-rule-proposals/{id}/reject", "empty"),

  // skills, memory and saved fields
  skills: get("/v1/skills"),
  getSkill: get("/v1/skills/{id}"),
  createSkill: post("/v1/skills"),
  updateSkill: patch("/v1/skills/{id}"),
  deleteSkill: del("/v1/skills/{id}"),
  skillRevisions: get("/v1/skills/{id}/revisions"),
  restoreSkillRevision: post("/v1/skills/{id}/revisions/{rev}/restore", "none"),
  listMemories: get("/v1/memory", { query: { botId: "text", scope: "text", tier: "text", q: "text" } }),
  addMemory: post("/v1/memory", "json", { scalar: "text" }),
  updateMemory: patch("/v1/memory/{id}"),
  forgetMemory: del("/v1/memory/{id}"),
  formValues: get("/v1/form-values"),
  upsertFormValue: put("/v1/form-values"),
  deleteFormValue: del("/v1/form-values/{key}"),

  // integrations
  plugins: get("/v1/plugins"),
  connectPlugin: post("/v1/plugins/{id}/connect"),
  disconnectPlugin: post("/v1/plugins/{id}/disconnect", "empty"),
  startOAuth2: post("/v1/oauth2/{provider}/start", "json", { defaults: { next: "/bot/" }, scalar: "next" }),
  oauthApps: get("/v1/oauth2/apps"),
  saveOAuthApp: put("/v1/oauth2/apps/{provider}"),
  deleteOAuthApp: del("/v1/oauth2/apps/{provider}"),
  credentials: get("/v1/credentials"),
  deleteCredential: del("/v1/credentials/{id}"),
  capabilities: get("/v1/capabilities", { query: { refresh: "flag" } }),
  resetCapability: post("/v1/capabilities/{id}/reset", "none"),
  connectorCatalog: get("/v1/connectors/catalog"),
  refreshConnectors: post("/v1/connectors/refresh", "empty"),
  connectorStatus: get("/v1/connectors/status"),
  connectorInstructions: get("/v1/connectors/instructions"),
  setConnectorInstructions: put("/v1/connectors/{id}/instructions", { scalar: "instructions" }),
  addMcpServer: post("/v1/mcp/servers"),
  authorizeMcpServer: post("/v1/mcp/servers/{id}/authorize", "json", { scalar: "next" }),
  forgetMcpAuthorization: del("/v1/mcp/servers/{id}/authorization"),
  removeMcpServer: del("/v1/mcp/servers/{id}"),

  // mail
  mail: get("/v1/mail"),
  addMailDomain: post("/v1/mail/domains", "json", { scalar: "domain" }),
  verifyMailDomain: post("/v1/mail/domains/{domain}/verify", "json", { defaults: { verified: true } }),
  setPrimaryMailDomain: post("/v1/mail/domains/{domain}/primary", "empty"),
  claimMailbox: post("/v1/mail/address"),
  releaseMailbox: del("/v1/mail/address/{id}"),
  mailMessages: get("/v1/mail/messages", {
    query: { mailboxId: "text", limit: "number", folder: "text", starred: "bit", body: "flag" },
  }),
  markMailRead: post("/v1/mail/messages/{id}/read", "json", { defaults: { read: true } }),
  moveMail: post("/v1/mail/messages/{id}/folder", "json", { scalar: "folder" }),
  starMail: post("/v1/mail/messages/{id}/star"),
  deleteMail: del("/v1/mail/messages/{id}"),
  draftMailForward: post("/v1/mail/messages/{id}/forward", "json", { scalar: "to" }),
  mailDrafts: get("/v1/mail/drafts"),
  saveMailDraft: post("/v1/mail/drafts"),
  deleteMailDraft: del("/v1/mail/drafts/{id}"),
  mailNotes: get("/v1/mail/notes"),
  saveMailNote: post("/v1/mail/notes"),
  deleteMailNote: del("/v1/mail/notes/{id}"),
  mailRules: get("/v1/mail/rules"),
  addMailRule: post("/v1/mail/rules"),
  removeMailRule: del("/v1/mail/rules/{id}"),

  // pages, vault, meetings and template exchange
  pages: get("/v1/pages"),
  createPage: post("/v1/pages"),
  updatePage: patch("/v1/pages/{id}"),
  deletePage: del("/v1/pages/{id}"),
  pageRevisions: get("/v1/pages/{id}/revisions"),
  restorePage: post("/v1/pages/{id}/restore", "json", { scalar: "rev" }),
  publishPage: post("/v1/pages/{id}/publish"),
  vaultEntries: get("/v1/vault"),
  createVaultLogin: post("/v1/vault/logins"),
  createVaultContact: post("/v1/vault/contacts"),
  deleteVaultEntry: del("/v1/vault/{id}"),
  meetings: get("/v1/meetings", { query: { botId: "text" } }),
  ingestMeeting: post("/v1/meetings"),
  templateExchangeList: get("/v1/template-exchange"),
  templateExchangeGet: get("/v1/template-exchange/{id}"),
  templateExchangeImport: post("/v1/template-exchange"),
  templateExchangeRestore: post("/v1/template-exchange/{id}/restore", "json", { scalar: "version" }),
  templateExchangeDelete: del("/v1/template-exchange/{id}"),

  // computers and devices
  computer: get("/v1/bots/{id}/computer"),
  computerAction: post("/v1/bots/{id}/computer/{action}"),
  setComputerRuntime: post("/v1/bots/{id}/computer/runtime", "json", { scalar: "runtime" }),
  computerTerminal: post("/v1/bots/{id}/computer/terminal"),
  claimComputerOps: post("/v1/bots/{id}/computer/ops/claim", "empty"),
  completeComputerOp: post("/v1/bots/{id}/computer/ops/{opId}/complete"),
  startBotComputer: post("/v1/bots/{id}/computer/start", "empty"),
  stopBotComputer: post("/v1/bots/{id}/computer/stop", "empty"),
  botComputers: get("/v1/computers"),
  setComputerMode: put("/v1/computers/mode", { scalar: "mode" }),
  getControl: get("/v1/bots/{id}/computer/control"),
  claimControl: post("/v1/bots/{id}/computer/control", "json", custom),
  heartbeatControl: post("/v1/bots/{id}/computer/control/heartbeat", "none", custom),
  releaseControl: del("/v1/bots/{id}/computer/control"),
  browserSession: get("/v1/bots/{id}/browser-session"),
  resetBrowserSession: post("/v1/bots/{id}/browser-session/reset", "empty"),
  codingJobs: get("/v1/coding/jobs"),
  cancelCodingJob: post("/v1/coding/jobs/{id}/cancel", "empty"),
  listDevices: get("/v1/devices"),
  setDevicePolicy: patch("/v1/devices/{id}", { scalar: "executionPolicy" }),
  revokeDevice: del("/v1/devices/{id}"),
  agentJob: post("/v1/agent/jobs"),

  // audio
  speech: post("/v1/audio/speech", "json", custom),
  transcribe: post("/v1/audio/transcriptions", "multipart", custom),
} as const satisfies Record<string, OperationSpec>;

export type Catalogue = typeof CATALOGUE;
export type OperationName = keyof Catalogue;
