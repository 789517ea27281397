// Turns the three start-up replies into session data, in the order the
// session state lists them.
import type { BootstrapReply, CloudComputerRecord, HealthReply, ModelsReply } from "../api/records";
import { DEFAULT_CLOUD_COMPUTER } from "./defaults";
import type { CloudComputerSize, ModelHealth, SessionData, ViewerRole } from "./types";

export const CHAT_MODEL_IDS = [
  "auto",
  "morvex",
  "morvex-2.1",
  "morvex-2.1-fast",
  "morvex-2.1-pro",
  "morvex-2.1-rev",
  "morvex-2.1-search",
] as const;

export function viewerRoleOf(source: string | undefined): ViewerRole {
  return source === "guest" ? "guest" : "owner";
}

export function modelHealthOf(health: HealthReply | null): ModelHealth {
  const list = Array.isArray(health?.upstreamHealth) ? health.upstreamHealth : [];
  if (list.length === 0) return { state: "unknown", unavailable: [], total: 0 };
  const cooling = list.filter((m) => typeof m?.coolingForMs === "number" && m.coolingForMs > 0).map((m) => String(m.model));
  if (cooling.length > 0) return { state: "degraded", unavailable: cooling, total: list.length };
  return { state: "healthy", unavailable: [], total: list.length };
}

export function modelConnectedOf(
  source: string | undefined,
  quotaShared: unknown,
  health: HealthReply | null,
): boolean | null {
  if (source === "membership" || quotaShared === true) return true;
  if (!health) return null;
  return health.upstreamConfigured === true;
}

export function chatModelsOf(models: ModelsReply | null): string[] {
  const ids = Array.isArray(models?.data) ? models.data.map((m) => m?.id) : [];
  return ids.filter((id): id is string => (CHAT_MODEL_IDS as readonly string[]).includes(id as string));
}

export function cloudComputerOf(record: CloudComputerRecord | null | undefined): CloudComputerSize {
  const v = record?.virtual ?? {};
  const h = record?.hard ?? {};
  const size: CloudComputerSize = {
    vCpu: typeof v.vCpu === "number" ? v.vCpu : DEFAULT_CLOUD_COMPUTER.vCpu,
    memoryGiB: typeof v.memoryGiB === "number" ? v.memoryGiB : DEFAULT_CLOUD_COMPUTER.memoryGiB,
    diskGiB: typeof v.diskGiB === "number" ? v.diskGiB : DEFAULT_CLOUD_COMPUTER.diskGiB,
    gpu: typeof v.gpu === "string" ? v.gpu : DEFAULT_CLOUD_COMPUTER.gpu,
    maxConcurrentJobs: typeof h.maxConcurrentJobs === "number" ? h.maxConcurrentJobs : DEFAULT_CLOUD_COMPUTER.maxConcurrentJobs,
  };
  if (typeof v.blurb === "string") size.blurb = v.blurb;
  if (typeof v.blurbZh === "string") size.blurbZh = v.blurbZh;
  return size;
}

const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

/** The session data after a successful bootstrap (selection and first conversation kept from `prev`). */
export function fillSessionData(
  prev: SessionData,
  boot: BootstrapReply,
  health: HealthReply | null,
  models: ModelsReply | null,
): SessionData {
  const user = boot.user ?? null;
  const source = typeof boot.source === "string" ? boot.source : "";
  const viewerRole = viewerRoleOf(source);
  const sharedQuota = boot.features?.sharedQuota ?? boot.quotaShared;
  const rooms = (list(boot.groups) as SessionData["rooms"]).map((r) => ({ ...r, viewerRole }));
  return {
    ...prev,
    viewerRole,
    userId: user?.id ?? null,
    user,
    source,
    workspaceName: typeof boot.workspace?.name === "string" ? boot.workspace.name : "",
    notificationSettings: user?.notificationSettings ?? null,
    modelConnected: modelConnectedOf(source, boot.quotaShared, health),
    modelHealth: modelHealthOf(health),
    defaultModel: typeof models?.default === "string" ? models.default : null,
    chatModels: chatModelsOf(models),
    cloudAgentOnline: typeof health?.agentNode?.online === "boolean" ? health.agentNode.online : null,
    bots: list(boot.bots) as SessionData["bots"],
    rooms,
    activity: list(boot.activity),
    approvals: list(boot.approvals),
    plugins: list(boot.plugins),
    userName: typeof user?.displayName === "string" ? user.displayName : "",
    plan: typeof user?.planId === "string" ? user.planId : null,
    sharedQuota: sharedQuota === true,
    cloudVoice: !!(boot.features?.cloudAsr || boot.features?.voiceTts || boot.audio?.configured),
    cloudComputer: cloudComputerOf(boot.cloudComputer),
  };
}

/** Keep the selection when it is still in the roster, else the coordinator "chief-of-staff", else the first bot. */
export function pickFirstConversation(selected: string, bots: { id: string }[], rooms: { id: string }[] = []): string {
  if (bots.length === 0) return "";
  if (selected && (bots.some((b) => b.id === selected) || rooms.some((r) => r.id === selected))) return selected;
  if (bots.some((b) => b.id === "chief-of-staff")) return "chief-of-staff";
  return bots[0].id;
}
