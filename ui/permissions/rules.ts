// Which operating-system permissions count as granted, and which guide step shows.

export interface PermissionStatus {
  screenRecording?: boolean;
  accessibility?: boolean;
  fullDiskAccess?: boolean;
  osGrantsByDefault?: boolean;
  platform?: string;
}

export type PermissionKey = "screen" | "accessibility" | "full_disk";
export type MicState = "unknown" | "prompt" | "granted" | "denied" | "pending" | "unavailable";

export const POLL_MS = 3_000;
export const GUIDE_OPEN_EVENT = "morvex-bot.open-permission-guide";
export const ACTIVATED_EVENT = "morvex-bot://os-activated";

/** Full disk access counts unless the host says exactly false. */
export function granted(status: PermissionStatus, key: PermissionKey): boolean {
  if (key === "screen") return status.screenRecording === true;
  if (key === "accessibility") return status.accessibility === true;
  return status.fullDiskAccess !== false;
}

/** Screen recording and accessibility: what a phone needs to see and drive this computer. */
export function coreGranted(status: PermissionStatus): boolean {
  return granted(status, "screen") && granted(status, "accessibility");
}

/** The step shown: straight to the voice step once everything else is granted. */
export function shownStep(status: PermissionStatus, step: number): number {
  if (step < 2 && coreGranted(status) && granted(status, "full_disk")) return 2;
  return step;
}

/** Whether a permission screen has anything to show at all. */
export function permissionsVisible(status: PermissionStatus | null): status is PermissionStatus {
  return status !== null && status.osGrantsByDefault !== true;
}

/** The microphone state after asking the browser failed. */
export function micAfterFailure(e: unknown): MicState {
  const name = (e as { name?: unknown } | null)?.name;
  return name === "NotAllowedError" || name === "SecurityError" ? "denied" : "unavailable";
}

/** The browser's permission state as a microphone state. */
export function micFromQuery(state: string): MicState {
  return state === "granted" || state === "denied" || state === "prompt" ? state : "unknown";
}
