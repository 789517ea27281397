// The first-run welcome's small rules: its focus list with the dots' colours, the
// jobs it offers, and which desk a page address asked for.
import { readStored, removeStored, StorageKeys, writeStored } from "../core/storage";

export const FOCUSES = [
  { id: "sales", color: "var(--cb-info)" },
  { id: "research", color: "#0EA5E9" },
  { id: "ops", color: "var(--cb-warn)" },
  { id: "coding", color: "#6366F1" },
  { id: "support", color: "#14B8A6" },
  { id: "people", color: "var(--cb-accent)" },
  { id: "finance", color: "var(--cb-danger)" },
  { id: "life", color: "var(--cb-success)" },
] as const;

export const JOBS = [
  { key: "jobStandup", playbook: "playbook.personal.weekly-standup", color: "#14B8A6" },
  { key: "jobInvoices", playbook: "playbook.finance.invoice-watch", color: "var(--cb-danger)" },
  { key: "jobSales", playbook: "playbook.sales.followup-draft", color: "var(--cb-info)" },
] as const;

/** The desk id a page address left waiting, or null when there is none to act on
 * (nothing, an empty value, or a room's id). */
export function pendingDesk(value: string | null): string | null {
  if (!value) return null;
  if (value.startsWith("room-") || value.startsWith("grp-")) return null;
  return value;
}

/** Takes the waiting desk out of session storage (so it is acted on once). */
export function takePendingDesk(): string | null {
  const value = readStored(StorageKeys.pendingPlaybook, "session");
  if (value !== null) removeStored(StorageKeys.pendingPlaybook, "session");
  return pendingDesk(value);
}

export function welcomeDone(): boolean {
  return readStored(StorageKeys.onboarded) === "1";
}

export function finishWelcome(): void {
  writeStored(StorageKeys.onboarded, "1");
}
