// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import PermissionGuide from "./PermissionGuide";
import PermissionNotice from "./PermissionNotice";
import { granted, micAfterFailure, shownStep, type PermissionStatus } from "./rules";

(globalThis as unknown as { IS_REACT_ACT_ENVIRONMENT: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("permission rules", () => {
  it.each([
    [{ screenRecording: true, accessibility: true }, 0, 2],
    [{ screenRecording: true, accessibility: true, fullDiskAccess: false }, 0, 0],
    [{ screenRecording: true, accessibility: false }, 1, 1],
    [{ screenRecording: true, accessibility: true }, 2, 2],
  ])("status %j at step %i shows step %i", (status, step, want) => expect(shownStep(status, step)).toBe(want));

  it.each([
    [{}, "full_disk", true],
    [{ fullDiskAccess: false }, "full_disk", false],
    [{}, "screen", false],
    [{ accessibility: true }, "accessibility", true],
  ] as const)("%j: %s granted %s", (s, key, want) => expect(granted(s, key)).toBe(want));

  it.each([
    [{ name: "NotAllowedError" }, "denied"],
    [{ name: "SecurityError" }, "denied"],
    [{ name: "NotFoundError" }, "unavailable"],
    [new TypeError("no mediaDevices"), "unavailable"],
  ])("microphone failure %j → %s", (e, want) => expect(micAfterFailure(e)).toBe(want));
});

/** A desktop host whose permission commands are recorded. */
function fakeHost(status: () => PermissionStatus, fail: Set<string> = new Set()) {
  const calls: { cmd: string; args?: Record<string, unknown> }[] = [];
  const listeners: (() => void)[] = [];
  window.__MORVEX_HOST_INTERNALS__ = {
    invoke: async (cmd: string, args?: Record<string, unknown>) => {
      calls.push({ cmd, args });
      if (fail.has(cmd)) throw new Error("refused");
      return cmd === "os_permission_status" ? status() : null;
    },
  };
  window.__MORVEX_HOST__ = {
    event: {
      listen: async <T,>(_name: string, h: (e: { event: string; payload: T }) => void) => {
        const fn = () => h({ event: _name, payload: null as T });
        listeners.push(fn);
        return () => listeners.splice(listeners.indexOf(fn), 1);
      },
    },
  };
  return { calls, activate: () => listeners.forEach((l) => l()), statusCalls: () => calls.filter((c) => c.cmd === "os_permission_status").length };
}

let root: Root | null = null;
let host: HTMLElement | null = null;
async function mount(node: React.ReactNode) {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root!.render(node));
}
const flush = () => act(async () => { await Promise.resolve(); await Promise.resolve(); });
const button = (text: string) =>
  [...document.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement | undefined;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  document.body.innerHTML = "";
  delete window.__MORVEX_HOST_INTERNALS__;
  delete window.__MORVEX_HOST__;
  vi.useRealTimers();
});

describe("permission screens on a host that grants by default", () => {
  it("show nothing, yet read the status every 3 s, on focus, on becoming visible and on activation; Escape still finishes the guide", async () => {
    const h = fakeHost(() => ({ screenRecording: true, accessibility: true, osGrantsByDefault: true, platform: "linux" }));
    await mount(<PermissionGuide lang="en" />);
    await flush();
    expect(document.querySelector("[role=dialog]")).toBeNull();
    expect(h.statusCalls()).toBe(1);
    await act(async () => vi.advanceTimersByTime(6_000));
    expect(h.statusCalls()).toBe(3);
    await act(async () => window.dispatchEvent(new Event("focus")));
    await act(async () => document.dispatchEvent(new Event("visibilitychange")));
    await act(async () => h.activate());
    expect(h.statusCalls()).toBe(6);
    await act(async () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(localStorage.getItem("morvex-bot.osPermissions.done")).toBe("1");
  });
});

describe("permission guide and notice on a host that asks", () => {
  it("walks the steps; asking for full disk only opens its settings; a refused settings call shows the error; Skip on the last step finishes", async () => {
    let status: PermissionStatus = { screenRecording: false, accessibility: true, fullDiskAccess: false };
    const fail = new Set<string>();
    const h = fakeHost(() => status, fail);
    await mount(<PermissionGuide lang="en" />);
    await flush();
    expect(document.querySelector("[role=dialog]")?.textContent).toContain("Allow Morvex to use your computer?");
    await act(async () => button("Continue")!.click());
    expect(document.body.textContent).toContain("Full Disk Access");
    expect(button("Later")).toBeDefined();
    h.calls.length = 0;
    await act(async () => button("Allow")!.click());
    await flush();
    expect(h.calls.map((c) => c.cmd)).toEqual(["os_open_permission_settings", "os_permission_status"]);
    expect(h.calls[0].args).toEqual({ pane: "full_disk" });
    fail.add("os_open_permission_settings");
    await act(async () => button("Allow")!.click());
    await flush();
    expect(document.querySelector("[role=alert]")?.textContent).toBe(
      "Could not open System Settings. Open Privacy & Security manually, then refresh.",
    );
    await act(async () => button("Skip")!.click());
    expect(localStorage.getItem("morvex-bot.osPermissions.done")).toBeNull();
    expect(document.body.textContent).toContain("Turn on voice input");
    await act(async () => button("Skip")!.click());
    expect(localStorage.getItem("morvex-bot.osPermissions.done")).toBe("1");
    expect(document.querySelector("[role=dialog]")).toBeNull();
    // The reopen event starts again at the first step.
    status = { screenRecording: false, accessibility: false };
    await act(async () => window.dispatchEvent(new Event("morvex-bot.open-permission-guide")));
    await flush();
    expect(document.querySelector("[role=dialog]")?.textContent).toContain("Allow Morvex to use your computer?");
  });

  it("the notice lists what is missing, screen first, and hides once both are granted", async () => {
    let status: PermissionStatus = { screenRecording: false, accessibility: false };
    fakeHost(() => status);
    await mount(<PermissionNotice lang="zh" />);
    await flush();
    const rows = [...document.querySelectorAll(".perm-row")].map((r) => r.textContent);
    expect(rows).toEqual(["没有它，手机只能看到黑屏。去开启", "没有它，手机发来的点击和按键不会生效。去开启"]);
    status = { screenRecording: true, accessibility: true };
    await act(async () => vi.advanceTimersByTime(3_000));
    await flush();
    expect(document.querySelector(".perm-notice")).toBeNull();
  });
});
