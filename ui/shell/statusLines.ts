// The lines of the status menu, from the session and the selected entry.
import type { StaffBot } from "../core/api/records";
import type { WorkModeName } from "../core/events";
import type { SessionData } from "../core/session/types";
import { apiHost } from "./origin";
import { isCoordinator } from "./roster";
import type { StatusLine } from "./StatusBar";
import { fill, type ShellLang, type ShellTexts } from "./text";

export interface StatusInput {
  data: Pick<
    SessionData,
    | "modelConnected"
    | "defaultModel"
    | "viewerRole"
    | "modelHealth"
    | "desk"
    | "cloudComputer"
    | "cloudAgentOnline"
    | "sharedQuota"
    | "plan"
  >;
  selected: StaffBot | null;
  workMode: WorkModeName;
  signedIn: boolean;
  apiBase: string;
  usageUrl: string;
  lang: ShellLang;
}

export function statusLines(t: ShellTexts, i: StatusInput): StatusLine[] {
  const s = t.status;
  const { data, selected } = i;
  const lines: StatusLine[] = [];
  const connected = data.modelConnected === true;
  const model =
    (typeof selected?.model === "string" && selected.model) ||
    data.defaultModel ||
    s.modelOn;
  lines.push(
    connected
      ? {
          key: "model",
          label: s.model,
          value: model,
          tone: "success",
          tip: fill(s.connectedTip, { model, host: apiHost(i.apiBase) }),
        }
      : { key: "model", label: s.model, value: s.modelDemo, tone: "warn", tip: s.demoTip },
  );
  if (data.viewerRole === "guest" && connected && data.modelHealth.state === "degraded") {
    const names = data.modelHealth.unavailable.join(", ");
    lines.push({
      key: "health",
      label: "",
      value: fill(s.degraded, {
        down: data.modelHealth.unavailable.length,
        total: data.modelHealth.total,
        names,
      }),
      tone: "warn",
      tip: fill(
        data.modelHealth.unavailable.length > 1 ? s.degradedTipMany : s.degradedTipOne,
        { names },
      ),
    });
  }
  const coordinator = selected ? isCoordinator(selected) : false;
  if (coordinator) {
    const raw = (data.desk as { pendingCount?: unknown } | null)?.pendingCount;
    const pending = typeof raw === "number" && raw > 0 ? raw : 0;
    lines.push({
      key: "outbound",
      label: s.outbound,
      value: pending > 0 ? fill(s.outboundWaiting, { n: pending }) : s.outboundIdle,
    });
  } else if (selected) {
    const size = data.cloudComputer;
    const value =
      data.cloudAgentOnline === null
        ? s.pcUndecided
        : data.cloudAgentOnline
          ? fill(s.pcOnline, { cpu: size.vCpu, mem: size.memoryGiB })
          : s.pcOffline;
    const blurb = i.lang === "zh" ? size.blurbZh || size.blurb : size.blurb;
    lines.push({ key: "pc", label: s.accountPc, value, tip: blurb || s.pcTip });
  }
  if (coordinator) {
    const names = { agent: s.modeAgent, plan: s.modePlan, chat: s.modeChat };
    lines.push({ key: "mode", label: s.mode, value: names[i.workMode] });
  } else if (selected) {
    lines.push({ key: "mode", label: s.mode, value: i.workMode });
  }
  if (data.sharedQuota) {
    lines.push({ key: "plan", label: s.plan, value: data.plan || s.planShared, href: i.usageUrl });
  }
  if (i.signedIn)
    lines.push({ key: "signed-in", label: "", value: s.signedIn, tone: "success" });
  return lines;
}
