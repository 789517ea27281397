// Requests for this computer: recognised in a chat-mode message or carried by a
// reply's marker block, run through the desktop bridge, and the outcome's text.
import { desktopRuntime, findInvoke } from "../../core/bridge/bridge";
import type { CardTexts } from "../../i18n/cards";
import type { LocalRequest } from "../../core/localMarker";

export type { LocalRequest };

export interface LocalResult {
  ok: boolean;
  op?: string;
  path?: string | null;
  summary?: string | null;
  detail?: string | null;
  error?: string | null;
}

type Rule = { re: RegExp; make: (m: RegExpExecArray) => LocalRequest };

const listing = (path: string, reason: string): LocalRequest => ({ op: "list_dir", path, limit: 40, reason });

// Tried in order; the first match decides.
const RULES: Rule[] = [
  { re: /下载目录|Downloads|下载文件夹|看看下载|list.*download/i, make: () => listing("~/Downloads", "List Downloads folder") },
  { re: /桌面目录|Desktop 文件夹|list.*desktop|看看桌面/i, make: () => listing("~/Desktop", "List Desktop folder") },
  { re: /家目录|home 目录|~\/$|list.*home/i, make: () => listing("~", "List home directory") },
  { re: /(?:列出|list|看看|打开)\s*((?:~\/|\/)[^\s，。]+)/i, make: (m) => listing(m[1], `List ${m[1]}`) },
  {
    re: /(?:读|打开|查看|cat|read)\s*((?:~\/|\/)[^\s，。]+\.\w+)/i,
    make: (m) => ({ op: "read_file", path: m[1], limit: 8000, reason: `Read ${m[1]}` }),
  },
  { re: /系统信息|uname|什么系统|os version/i, make: () => ({ op: "run_command", command: "uname -a", reason: "Show system info" }) },
  { re: /磁盘空间|df -h|disk space/i, make: () => ({ op: "run_command", command: "df -h", reason: "Show disk usage" }) },
];

export function detectLocalRequest(text: string): LocalRequest | null {
  const s = text.trim();
  if (!s) return null;
  for (const rule of RULES) {
    const m = rule.re.exec(s);
    if (m) return rule.make(m);
  }
  return null;
}

export function localResultText(r: LocalResult): string {
  if (!r.ok) {
    return ["[Local computer · failed]", `Op: ${r.op ?? ""}`, `Error: ${r.error || "unknown"}`].join("\n");
  }
  const lines = [`[Local computer · ${r.op ?? ""}]`];
  if (r.path) lines.push(`Path: ${r.path}`);
  if (r.summary) lines.push(r.summary);
  if (r.detail) lines.push(`\n${r.detail}`);
  return lines.join("\n");
}

/** The message an approved request posts: the outcome, an empty line, the follow-up. */
export function localOutcomeMessage(r: LocalResult, t: CardTexts["local"]): string {
  return `${localResultText(r)}\n\n${t.followUp}`;
}

export function operationLabel(op: string, t: CardTexts["local"]): string {
  return op === "list_dir" ? t.opList : op === "read_file" ? t.opRead : t.opRun;
}

export function codeLine(r: LocalRequest): string {
  return (r.op === "run_command" ? r.command : r.path) ?? "";
}

/** Runs a request through the desktop bridge; every failure becomes a failed result. */
export async function runLocalRequest(r: LocalRequest): Promise<LocalResult> {
  const request: Record<string, unknown> = {};
  for (const k of ["op", "path", "command", "limit", "reason"] as const) {
    if (r[k] !== undefined && r[k] !== null) request[k] = r[k];
  }
  const invoke = findInvoke();
  if (desktopRuntime() && !invoke) {
    return {
      ok: false,
      op: r.op,
      path: r.path,
      summary: "The window shell's bridge was not found.",
      error: "Desktop runtime detected but invoke() missing. Rebuild desktop app.",
    };
  }
  try {
    if (!invoke) throw new Error("no native bridge");
    return (await invoke("local_computer_exec", { request })) as LocalResult;
  } catch (e) {
    const message = e instanceof Error ? e.message : String(e);
    return { ok: false, op: r.op, path: r.path, summary: "Local command failed", error: message };
  }
}
