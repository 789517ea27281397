// The client identity: device record, engine preference and the identity
// headers stamped on every request.
import { StorageKeys, readStored, writeStored } from "../storage";

export type Platform = "ios" | "android" | "macos" | "windows" | "linux" | "unknown";
export type Surface = "mobile" | "desktop" | "web";

export interface DeviceRecord {
  id: string;
  name: string;
  platform: Platform;
  surface: Surface;
  version?: string;
}

export const ENGINES = [
  { id: "claude", name: "Claude" },
  { id: "grok-cli", name: "Grok CLI" },
  { id: "codex", name: "Codex" },
] as const;
export type EngineId = (typeof ENGINES)[number]["id"];

export function platformFromUserAgent(ua: string | undefined | null): Platform {
  if (!ua) return "unknown";
  const s = ua.toLowerCase();
  if (s.includes("iphone") || s.includes("ipad") || s.includes("ipod")) return "ios";
  if (s.includes("android")) return "android";
  if (s.includes("mac os x") || s.includes("macintosh")) return "macos";
  if (s.includes("windows")) return "windows";
  if (s.includes("linux")) return "linux";
  return "unknown";
}

export function deviceName(platform: Platform): string {
  switch (platform) {
    case "macos":
      return "Mac";
    case "windows":
      return "Windows PC";
    case "ios":
      return "iPhone / iPad";
    case "android":
      return "Android";
    default:
      return "Browser";
  }
}

export function deviceSurface(platform: Platform, clientMarker: unknown, hostGlobalPresent: boolean): Surface {
  if (platform === "ios" || platform === "android") return "mobile";
  if (platform === "macos" || platform === "windows" || platform === "linux") {
    if (clientMarker === "desktop") return "desktop";
    return hostGlobalPresent ? "desktop" : "web";
  }
  return "web";
}

function randomBase36(max: number): string {
  return Math.random().toString(36).slice(2, 2 + max);
}

/** Session-only ids used when storage is blocked, one per page load. */
let sessionDeviceId: string | null = null;

export function deviceId(): string {
  const stored = readStored(StorageKeys.deviceId);
  if (stored) return stored;
  const made = "dev_" + randomBase36(8) + Date.now().toString(36);
  if (writeStored(StorageKeys.deviceId, made) && readStored(StorageKeys.deviceId) === made) return made;
  sessionDeviceId ??= "dev_session_" + randomBase36(8);
  return sessionDeviceId;
}

export function computeDevice(given: Partial<DeviceRecord> = {}): DeviceRecord {
  const ua = typeof navigator === "undefined" ? undefined : navigator.userAgent;
  const platform = given.platform ?? platformFromUserAgent(ua);
  const w = typeof window === "undefined" ? undefined : window;
  const record: DeviceRecord = {
    id: given.id ?? deviceId(),
    name: given.name ?? deviceName(platform),
    platform,
    surface: given.surface ?? deviceSurface(platform, w?.__MORVEX_CLIENT__, w?.__MORVEX_HOST__ != null),
  };
  if (given.version !== undefined) record.version = given.version;
  return record;
}

export function currentEngine(): EngineId {
  const v = readStored(StorageKeys.engine);
  return ENGINES.some((e) => e.id === v) ? (v as EngineId) : "claude";
}

export function identityHeaders(device: DeviceRecord, engine: EngineId = currentEngine()): Record<string, string> {
  const h: Record<string, string> = {
    "X-Morvex-Device": device.id,
    "X-Morvex-Device-Name": device.name,
    "X-Morvex-Platform": device.platform,
    "X-Morvex-Surface": device.surface,
    "X-Morvex-Engine": engine,
  };
  if (device.version) h["X-Morvex-Version"] = device.version;
  return h;
}
