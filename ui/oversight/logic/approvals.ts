// Rules of the approvals dialog: which requests may be allowed for good, what the
// primary button says, and who decides.
import type { Approval } from "../../core/api/generated/contract";

const HIGH_RISK_KINDS = new Set(["browser_submit", "merge", "deploy", "rollback", "delete", "meeting_invite"]);
const SEND_KINDS = new Set(["gmail_send", "slack_post", "x_post"]);

/** High-risk: a risk other than "standard", or a kind with lasting outside effect. */
export function isHighRisk(a: Pick<Approval, "risk" | "kind">): boolean {
  if (a.risk !== undefined && a.risk !== null && a.risk !== "standard") return true;
  return HIGH_RISK_KINDS.has(a.kind ?? "");
}

/** Messages get "Send this"; everything else "Approve". */
export function isSend(a: Pick<Approval, "kind">): boolean {
  return SEND_KINDS.has(a.kind ?? "");
}

/** Who decides (always in English): the decider and for whom, else the approvers. */
export function deciderText(
  a: Pick<Approval, "decidedBy" | "onBehalfOf" | "approverRole" | "assignedApproverIds">,
): string {
  if (a.decidedBy && a.onBehalfOf) return `Decided by ${a.decidedBy} for ${a.onBehalfOf}`;
  if (a.decidedBy) return `Decided by ${a.decidedBy}${a.approverRole ? ` (${a.approverRole})` : ""}`;
  const ids = (a.assignedApproverIds ?? []).filter(Boolean);
  return ids.length > 0 ? `Approvers: ${ids.join(", ")}` : "";
}

export interface Resolution {
  decision: "approved" | "rejected";
  scope: "once" | "always";
  reason?: string;
}

/** A rejection carries its reason only when one was written. */
export function rejection(reason: string): Resolution {
  const r = reason.trim();
  return r ? { decision: "rejected", scope: "once", reason: r } : { decision: "rejected", scope: "once" };
}
