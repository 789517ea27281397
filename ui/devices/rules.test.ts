import { describe, expect, it } from "vitest";
import { computerTexts } from "../i18n/computer";
import {
  approvalJobId,
  cardDuration,
  deviceMeta,
  lastSeen,
  machineAgo,
  machineLabel,
  machineStatus,
  nodeName,
  outputLines,
  planFanOut,
  sortNodes,
  summaryLine,
  withRunning,
  type FanOutInput,
} from "./rules";

const t = computerTexts("en");
const NOW = Date.parse("2026-12-14T12:00:00Z");
const ago = (ms: number) => new Date(NOW - ms).toISOString();

describe("signed-in devices", () => {
  it.each([
    [ago(30_000), "just now"],
    [ago(5 * 60_000 + 59_000), "5m ago"],
    [ago(3 * 3_600_000), "3h ago"],
    [ago(49 * 3_600_000), "2d ago"],
    ["not a time", ""],
    [undefined, ""],
  ])("last seen %s → %s", (iso, want) => expect(lastSeen(iso, NOW, t.devices)).toBe(want));

  it.each([
    [{ id: "d", platform: "freebsd", lastSeenAt: ago(0), appVersion: "1.2" }, "freebsd · just now · v1.2"],
    [{ id: "d", platform: "ios" }, "iOS"],
    [{ id: "d" }, "Unknown"],
  ])("meta %j → %s", (d, want) => expect(deviceMeta(d, NOW, t.devices)).toBe(want));

  it("unknown platform reads 未知 in Chinese", () => {
    expect(deviceMeta({ id: "d", platform: "unknown" }, NOW, computerTexts("zh").devices)).toBe("未知");
  });
});

describe("connected computers", () => {
  it("sorts online first, then newest seen (missing time oldest), then by id", () => {
    const nodes = [
      { nodeId: "c", online: false },
      { nodeId: "b", online: false, lastSeenAt: ago(60_000) },
      { nodeId: "z", online: true, lastSeenAt: ago(10_000) },
      { nodeId: "a", online: true, lastSeenAt: ago(10_000) },
      { nodeId: "y", online: true, lastSeenAt: ago(1_000) },
      { nodeId: "d", online: false, lastSeenAt: "bad" },
    ];
    expect(sortNodes(nodes).map((n) => n.nodeId)).toEqual(["y", "a", "z", "b", "c", "d"]);
  });

  it.each([
    [{ nodeId: "0123456789abcdef", hostname: "  box  ", online: true }, "box", "box", "Online"],
    [{ nodeId: "0123456789abcdef", publicBase: "https://box.example:8443" }, "0123456789ab", "0123456789ab… · box.example:8443", "Never connected"],
    [{ nodeId: "short", lastSeenAt: ago(2 * 3_600_000) }, "short", "short", "Offline · last seen 2 h ago"],
  ])("%j", (n, name, label, status) => {
    expect([nodeName(n), machineLabel(n, n.nodeId), machineStatus(n, NOW, t.machines)]).toEqual([name, label, status]);
  });

  it.each([
    [59_000, "just now"],
    [61_000, "1 min ago"],
    [29 * 86_400_000, "29 d ago"],
    [31 * 86_400_000, "2026-11-13"],
  ])("%i ms ago → %s", (ms, want) => expect(machineAgo(NOW - ms, NOW, t.machines)).toBe(want));

  it.each([
    [850, "850ms"],
    [12_340, "12.3s"],
    [59_990, "60.0s"],
    [61_500, "1m 02s"],
    [3_600_000, "60m 00s"],
  ])("duration %i → %s", (ms, want) => expect(cardDuration(ms)).toBe(want));

  it.each([
    [{ stdout: "a\nb\n", stderr: "" }, ["a", "b"]],
    [{ stdout: "  ", stderr: "warn\r\n" }, ["warn"]],
    [{ stdout: "out", stderr: "err" }, ["out", "err"]],
    [undefined, []],
  ])("output %j → %j", (r, want) => expect(outputLines(r)).toEqual(want));
});

describe("a fan-out run", () => {
  const base: FanOutInput = {
    nodeIds: ["n1", "n2", "n3"],
    online: new Set(["n1", "n2"]),
    kind: "exec",
    split: false,
    text: "  git status ",
    texts: {},
    botId: "b1",
    threadId: "t1",
    timeoutMinutes: 10,
  };

  it("same command: one job per online machine with the trimmed text, the thread and bot", () => {
    const p = planFanOut(base);
    expect(p.jobs.map((j) => j.body)).toEqual([
      { type: "exec", command: "git status", nodeId: "n1", botId: "b1", threadId: "t1" },
      { type: "exec", command: "git status", nodeId: "n2", botId: "b1", threadId: "t1" },
    ]);
    expect([p.offline, p.noTask]).toEqual([1, 0]);
  });

  it("split coding turns: a machine without a task is skipped and counted", () => {
    const p = planFanOut({ ...base, kind: "acp", split: true, texts: { n1: "fix login", n2: "  " }, threadId: undefined, online: new Set(["n1", "n2", "n3"]) });
    expect(p.jobs.map((j) => j.body)).toEqual([{ type: "acp", prompt: "fix login", timeoutMinutes: 10, nodeId: "n1", botId: "b1" }]);
    expect([p.offline, p.noTask]).toEqual([0, 2]);
    expect(summaryLine({ done: 1, failed: 0, offline: 0, noTask: 2, stopped: false }, t.machines)).toBe("1 done · 2 with no task");
  });

  it.each([
    [{ done: 2, failed: 0, offline: 0, noTask: 0, stopped: false }, "2 done"],
    [{ done: 1, failed: 1, offline: 1, noTask: 1, stopped: true }, "1 done · 1 failed · 1 offline, not sent · 1 with no task · stopped"],
  ])("summary %j", (c, want) => expect(summaryLine(c, t.machines)).toBe(want));

  it.each([
    [{ ok: false, error: "device_approval_required", jobId: "j1" }, "j1"],
    [{ code: "device_approval_required", jobId: "j2" }, "j2"],
    [{ ok: false, error: "device_approval_required" }, null],
    [{ ok: false, error: "boom", jobId: "j3" }, null],
    [null, null],
  ])("approval asked by %j → %s", (x, want) => expect(approvalJobId(x)).toBe(want));

  it("new running cards come first, earlier cards of other machines after", () => {
    const old = [
      { nodeId: "n1", state: "ok" as const, lines: [], sent: "a" },
      { nodeId: "n9", state: "failed" as const, lines: [], sent: "b" },
    ];
    const fresh = [{ nodeId: "n1", state: "running" as const, lines: [], sent: "c" }];
    expect(withRunning(old, fresh).map((c) => `${c.nodeId}:${c.state}`)).toEqual(["n1:running", "n9:failed"]);
  });
});
