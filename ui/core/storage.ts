// Web view storage that never throws: a blocked or missing storage reads as
// empty and silently skips writes.

export const StorageKeys = {
  token: "morvex-bot.token",
  theme: "morvex-bot.theme",
  onboarded: "morvex-bot.onboarded",
  purpose: "morvex-bot.purpose",
  pendingPlaybook: "morvex-bot.pending-playbook",
  deviceId: "morvex-bot.device-id",
  engine: "morvex-bot.engine",
  railCollapsed: "morvex-bot.railCollapsed",
  boxRuntime: "morvex-bot.boxRuntime",
  osPermissionsDone: "morvex-bot.osPermissions.done",
} as const;

type Area = "local" | "session";

function area(which: Area): Storage | null {
  try {
    if (typeof window === "undefined") return null;
    return which === "local" ? window.localStorage : window.sessionStorage;
  } catch {
    return null;
  }
}

export function readStored(key: string, which: Area = "local"): string | null {
  try {
    return area(which)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Returns false when the value could not be stored. */
export function writeStored(key: string, value: string, which: Area = "local"): boolean {
  try {
    const s = area(which);
    if (!s) return false;
    s.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeStored(key: string, which: Area = "local"): void {
  try {
    area(which)?.removeItem(key);
  } catch {
    // storage blocked: nothing to remove
  }
}

/** True when local storage can be written and read back. */
export function storageUsable(): boolean {
  const probe = "morvex-bot.probe";
  try {
    const s = area("local");
    if (!s) return false;
    s.setItem(probe, "1");
    const ok = s.getItem(probe) === "1";
    s.removeItem(probe);
    return ok;
  } catch {
    return false;
  }
}
