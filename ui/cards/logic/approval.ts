// Rules of an approval card: risk, the expiry line, the decision line, the primary
// action, the hold-to-approve timing and the consent dock's share of the list.
import type { CardTexts } from "../../i18n/cards";

export interface ApprovalLike {
  id: string;
  kind?: string;
  status?: string;
  risk?: string;
  expiresAt?: string;
  decidedBy?: string;
  onBehalfOf?: string;
  approverRole?: string;
  assignedApproverIds?: string[];
  draft?: { channel?: string; to?: string; subject?: string; body?: string };
  executed?: { ok?: boolean; detail?: string };
  title?: string;
  titleZh?: string;
  detail?: string;
  detailZh?: string;
}

const RISKY_KINDS = new Set(["browser_submit", "merge", "deploy", "rollback", "delete", "meeting_invite"]);
const SEND_KINDS = new Set(["gmail_send", "slack_post", "x_post"]);

export function isHighRisk(a: Pick<ApprovalLike, "kind" | "risk">): boolean {
  return (!!a.risk && a.risk !== "standard") || RISKY_KINDS.has(a.kind ?? "");
}

export function statusOf(a: ApprovalLike): string {
  return a.status ?? "pending";
}

/** "Expired", "Expires in {m}m" (minutes rounded up) or "… {h}h"; null without a valid time. */
export function expiryText(expiresAt: string | undefined, now: number, t: CardTexts["approval"]): string | null {
  if (!expiresAt) return null;
  const at = Date.parse(expiresAt);
  if (Number.isNaN(at)) return null;
  const left = at - now;
  if (left <= 0) return t.expiredShort;
  const minutes = Math.ceil(left / 60_000);
  if (minutes < 60) return t.expiresInMinutes(minutes);
  return t.expiresInHours(Math.round(minutes / 60));
}

export function decisionText(a: ApprovalLike, t: CardTexts["approval"]): string | null {
  if (a.decidedBy) {
    if (a.onBehalfOf) return t.decidedFor(a.decidedBy, a.onBehalfOf);
    return t.decidedBy(a.decidedBy) + (a.approverRole ? ` (${a.approverRole})` : "");
  }
  if (a.assignedApproverIds?.length) return t.approvers(a.assignedApproverIds.join(", "));
  return null;
}

export type PrimaryAction = "send" | "allow" | "allowOnce" | "hold";

export function primaryAction(a: ApprovalLike): PrimaryAction {
  if (isHighRisk(a)) return "hold";
  if (SEND_KINDS.has(a.kind ?? "")) return "send";
  if (a.kind === "computer_shell") return "allow";
  return "allowOnce";
}

export function approvalKicker(a: ApprovalLike, t: CardTexts["approval"]): string {
  switch (statusOf(a)) {
    case "pending":
      return t.pending;
    case "approved":
      return t.approved;
    case "expired":
      return t.expired;
    default:
      return t.denied;
  }
}

export function draftKicker(a: ApprovalLike, t: CardTexts["draft"]): string {
  switch (statusOf(a)) {
    case "pending":
      return t.pending;
    case "approved":
      return a.executed?.ok === false ? t.sendFailed : t.sent;
    case "rejected":
      return t.discarded;
    default:
      return t.expired;
  }
}

/** Hold-to-approve: a tick every 40 ms, approved once 650 ms were held. */
export const HOLD_MS = 650;
export const HOLD_TICK_MS = 40;

/** The filled share of the button after `elapsed` ms, 0…1. */
export function holdShare(elapsed: number): number {
  return Math.max(0, Math.min(1, elapsed / HOLD_MS));
}

export const holdDone = (elapsed: number) => elapsed >= HOLD_MS;

/** The consent dock shows the first two pending approvals and "See all" beyond. */
export const DOCK_SIZE = 2;
export function dockShare<T>(pending: readonly T[]): { shown: T[]; seeAll: boolean } {
  return { shown: pending.slice(0, DOCK_SIZE), seeAll: pending.length > DOCK_SIZE };
}

export const isSendKind = (kind?: string) => SEND_KINDS.has(kind ?? "");
