// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { QueryClientProvider } from "@tanstack/react-query";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createQueryClient } from "../core/query";
import type { WorkspaceSession } from "../core/session/types";
import { DevicesPanel } from "./DevicesPanel";

(globalThis as unknown as { IS_REACT_ACT_ENVIRONMENT: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

type Job = { nodeId: string; approveJobId?: string; command?: string };

function fakeSession(answer: (job: Job, signal?: AbortSignal) => Promise<unknown>) {
  const jobs: Job[] = [];
  const client = {
    agentStatus: async () => ({
      configured: true,
      nodes: [
        { nodeId: "n1", hostname: "alpha", online: true },
        { nodeId: "n2", hostname: "beta", online: true },
      ],
    }),
    agentJob: (job: Job, o?: { signal?: AbortSignal }) => {
      jobs.push(job);
      return answer(job, o?.signal);
    },
  };
  return { jobs, session: { lang: "en", client } as unknown as WorkspaceSession };
}

let root: Root | null = null;
let host: HTMLElement | null = null;
async function mount(session: WorkspaceSession) {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root!.render(<QueryClientProvider client={createQueryClient()}><DevicesPanel session={session} botId="b1" /></QueryClientProvider>));
  await act(async () => undefined);
}
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});
const byText = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent === text)!;
const cards = () => [...document.querySelectorAll(".dev-card")].map((c) => c.textContent ?? "");

async function runOnAll(command: string) {
  for (let i = 0; i < 20 && !byText("select 2"); i++) await act(async () => new Promise((r) => setTimeout(r, 5)));
  await act(async () => byText("select 2").click());
  const input = document.querySelector<HTMLInputElement>('input[placeholder="e.g. git status"]')!;
  await act(async () => {
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    set.call(input, command);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await act(async () => byText("Run on all").click());
  await act(async () => undefined);
}

describe("fan-out", () => {
  it("asks before a machine that needs approval, sends the approved job again, and folds long output", async () => {
    const long = Array.from({ length: 30 }, (_, i) => `line ${i + 1}`).join("\n");
    const { jobs, session } = fakeSession(async (job) =>
      job.nodeId === "n2" && !job.approveJobId
        ? { ok: false, error: "device_approval_required", jobId: "J9" }
        : { ok: true, result: { stdout: job.nodeId === "n1" ? long : "fine" } },
    );
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(true);
    await mount(session);
    await runOnAll("ls");
    expect(confirm).toHaveBeenCalledWith("Allow this one task on beta?");
    expect(jobs.map((j) => [j.nodeId, j.approveJobId ?? ""])).toEqual([["n1", ""], ["n2", ""], ["n2", "J9"]]);
    expect(document.querySelector(".dev-progress")?.textContent).toBe("2 done");
    expect(cards()[0]).toContain("line 12");
    expect(cards()[0]).not.toContain("line 13");
    await act(async () => byText("Show 18 more lines").click());
    expect(cards()[0]).toContain("line 30");
  });

  it("a declined approval leaves the card failed with that error; Retry sends only the failed machine", async () => {
    const { jobs, session } = fakeSession(async (job) =>
      job.nodeId === "n2" ? { ok: false, error: "device_approval_required", jobId: "J1" } : { ok: true, result: {} },
    );
    vi.spyOn(window, "confirm").mockReturnValue(false);
    await mount(session);
    await runOnAll("ls");
    expect(cards()[1]).toContain("Failed");
    expect(cards()[1]).toContain("device_approval_required");
    expect(cards()[0]).toContain("No output");
    expect(document.querySelector(".dev-progress")?.textContent).toContain("1 done · 1 failed");
    jobs.length = 0;
    await act(async () => byText("Retry 1 failed").click());
    await act(async () => undefined);
    expect(jobs.map((j) => j.nodeId)).toEqual(["n2"]);
  });

  it("Stop waiting stops the cards still running and drops their late answers", async () => {
    const late: ((v: unknown) => void)[] = [];
    const { session } = fakeSession((job) =>
      job.nodeId === "n1" ? Promise.resolve({ ok: true, result: { stdout: "quick" } }) : new Promise((r) => late.push(r)),
    );
    await mount(session);
    await runOnAll("sleep 100");
    expect(document.querySelector(".dev-progress")?.textContent).toContain("1/2 back, still waiting…");
    await act(async () => byText("Stop waiting").click());
    await act(async () => late.forEach((r) => r({ ok: true, result: { stdout: "too late" } })));
    expect(cards()[1]).toContain("Stopped before it reported");
    expect(cards()[1]).not.toContain("too late");
    expect(document.querySelector(".dev-progress")?.textContent).toBe("1 done · stopped");
  });
});
