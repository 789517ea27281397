import { describe, expect, it } from "vitest";
import type { ComputersState } from "../core/api/generated/contract";
import { computerTexts } from "../i18n/computer";
import {
  barLines,
  canEmbed,
  durationTag,
  leaseLines,
  leaseTimer,
  mergeComputer,
  paneButton,
  phasePill,
  previewState,
  readRuntime,
  stepTone,
  viewerPhaseLabel,
  viewerRole,
  viewerStage,
  viewerUrl,
  withViewOnly,
  type PageInfo,
} from "./rules";

const t = computerTexts("en");
const httpsPage: PageInfo = {
  origin: "https://app.example.com",
  protocol: "https:",
  serviceOrigin: "https://web.example.com",
  desktop: false,
};
const localPage: PageInfo = {
  origin: "http://127.0.0.1:5173",
  protocol: "http:",
  serviceOrigin: "https://web.example.com",
  desktop: false,
};

describe("viewer address", () => {
  it.each([
    ["no address: the live path under the API base", null, "http://127.0.0.1:9000", localPage, "http://127.0.0.1:9000/v1/bots/b%201/computer/live"],
    ["a site-relative address gets the API base", "/v1/bots/b 1/computer/live?x=1", "http://127.0.0.1:9000/", localPage, "http://127.0.0.1:9000/v1/bots/b 1/computer/live?x=1"],
    ["an absolute address on a plain page stays", "http://10.0.0.5/desktop/u1/b1/vnc.html?t=T&exp=E", "/api", localPage, "http://10.0.0.5/desktop/u1/b1/vnc.html?t=T&exp=E"],
    [
      "https page: a desktop path on another host moves onto the page origin",
      "http://node-7.example.net/desktop/u1/b1/vnc.html?t=T&exp=E",
      "http://127.0.0.1:9000",
      httpsPage,
      "https://app.example.com/bot/os/u1/b1/vnc.html?t=T&exp=E&path=bot%2Fos%2Fu1%2Fb1%2Fwebsockify%3Ft%3DT%26exp%3DE&autoconnect=1&resize=scale&quality=7",
    ],
    [
      "token taken from the inner path; file defaults; remote resize becomes scale",
      "https://n.example.net/bot/os/u1/b1?path=x%3Ft%3DT2%26exp%3DE2&resize=remote&quality=3",
      "/api",
      httpsPage,
      "https://app.example.com/bot/os/u1/b1/vnc.html?path=bot%2Fos%2Fu1%2Fb1%2Fwebsockify%3Ft%3DT2%26exp%3DE2&resize=scale&quality=3&t=T2&exp=E2&autoconnect=1",
    ],
    [
      "without both token parts the socket path has no query",
      "https://n.example.net/desktop/u1/b1/vnc_lite.html?t=T",
      "/api",
      httpsPage,
      "https://app.example.com/bot/os/u1/b1/vnc_lite.html?t=T&path=bot%2Fos%2Fu1%2Fb1%2Fwebsockify&autoconnect=1&resize=scale&quality=7",
    ],
    [
      "a relative desktop path behind an API base with a path is only prefixed",
      "/desktop/u1/b1/vnc.html",
      "/api/morvex-bot",
      httpsPage,
      "/api/morvex-bot/desktop/u1/b1/vnc.html",
    ],
    [
      "page served from the service origin: the live path under its API path",
      "https://node.example.net/whatever",
      "https://web.example.com/api/morvex-bot",
      { ...httpsPage, origin: "https://web.example.com" },
      "https://web.example.com/api/morvex-bot/v1/bots/b1/computer/live",
    ],
    [
      "…keeping the viewer pass of the address",
      "/v1/bots/b1/computer/live?t=T&exp=9",
      "https://web.example.com/api/morvex-bot",
      { ...httpsPage, origin: "https://web.example.com" },
      "https://web.example.com/api/morvex-bot/v1/bots/b1/computer/live?t=T&exp=9",
    ],
    [
      "…unless the viewer is on this machine",
      "http://127.0.0.1:6100/vnc.html",
      "https://web.example.com/api/morvex-bot",
      { ...httpsPage, origin: "https://web.example.com" },
      "http://127.0.0.1:6100/vnc.html",
    ],
  ] as const)("%s", (_name, vnc, base, page, want) => {
    const bot = want.includes("b%201") || want.includes("b 1") ? "b 1" : "b1";
    expect(viewerUrl(vnc, bot, base, page)).toBe(want);
  });

  it.each([
    ["relative", "/v1/x", httpsPage, true],
    ["same origin", "https://app.example.com/v", httpsPage, true],
    ["same protocol elsewhere", "https://other.example/v", httpsPage, true],
    ["plain http under an https page", "http://127.0.0.1:9000/v", httpsPage, false],
    ["plain http under an https desktop page", "http://127.0.0.1:9000/v", { ...httpsPage, desktop: true }, false],
    ["other protocol inside the desktop program", "http://127.0.0.1:9000/v", { ...localPage, protocol: "morvex:", origin: "morvex://app" }, false],
    ["other protocol, desktop flag set", "http://127.0.0.1:9000/v", { ...localPage, protocol: "morvex:", origin: "morvex://app", desktop: true }, true],
    ["not an address", "http://[", localPage, false],
  ] as const)("embeddable: %s", (_n, url, page, want) => {
    expect(canEmbed(url, page)).toBe(want);
  });
});

describe("view-only viewer while watching", () => {
  it.each([
    ["/v1/bots/b/computer/live?t=T&exp=1", true, "/v1/bots/b/computer/live?t=T&exp=1&view_only=1"],
    ["/v1/bots/b/computer/live", true, "/v1/bots/b/computer/live?view_only=1"],
    ["/live?t=T#frag", true, "/live?t=T&view_only=1#frag"],
    ["/live?view_only=0", true, "/live?view_only=0"],
    ["/live?t=T", false, "/live?t=T"],
  ])("%s (watching %s)", (url, viewOnly, want) => expect(withViewOnly(url, viewOnly)).toBe(want));
});

describe("screen record after a computer answer", () => {
  const screen = { title: "T", screenshotUrl: "/m/old.png", vncUrl: "/v/old", mode: "plan", osName: "X OS", handoff: { status: "waiting" } };
  it("running: takes what is present, keeps the rest, works in agent mode", () => {
    const out = mergeComputer(screen, { phase: "running", vncUrl: null, lastUrl: "https://a", nodeId: "n1" });
    expect(out).toMatchObject({
      computerPhase: "running",
      screenshotUrl: "/m/old.png",
      vncUrl: "/v/old",
      url: "https://a",
      nodeId: "n1",
      osName: "X OS",
      working: true,
      mode: "agent",
      handoff: { status: "waiting" },
    });
    expect(out.computerError).toBeUndefined();
  });
  it("sleeping with an error and an empty hand-off clears both", () => {
    const out = mergeComputer(screen, { phase: "sleeping", error: "boom", lastScreenshotUrl: "/m/new.png", handoff: undefined });
    expect(out).toMatchObject({ computerPhase: "sleeping", computerError: "boom", screenshotUrl: "/m/new.png", working: false, mode: "plan" });
    expect(out.handoff).toBeUndefined();
  });
  it.each([
    ["local-docker", "local-docker"],
    ["docker", "cloud"],
    [null, "cloud"],
    ["cloud", "cloud"],
  ] as const)("stored runtime %s reads %s", (stored, want) => expect(readRuntime(stored)).toBe(want));
});

describe("pills, stage and roles", () => {
  it.each([
    ["running", "LIVE"],
    ["sleeping", "SLEEP"],
    ["local", "YOURS"],
    ["starting", "BOOT"],
    ["resetting", "RESETTING"],
    [undefined, ""],
  ])("phase %s → %s", (phase, want) => expect(phasePill(phase, t)).toBe(want));

  it.each([
    ["entering", { entering: true }, false, "connecting"],
    ["entering for 20 s", { entering: true }, true, "unreachable"],
    ["booting", { entering: false, phase: "starting" }, false, "connecting"],
    ["working with nothing to show", { entering: false, phase: "running", working: true }, false, "connecting"],
    ["working with a viewer", { entering: false, phase: "running", working: true, vncUrl: "/v" }, false, "empty"],
    ["a screenshot", { entering: false, phase: "sleeping", screenshotUrl: "/s.png" }, true, "shot"],
    ["nothing", { entering: false }, false, "empty"],
  ] as const)("preview: %s", (_n, s, timedOut, want) => expect(previewState({ ...s, timedOut })).toBe(want));

  it.each([
    ["watch, bot working", { mode: "watch", working: true, handoff: false }, { watching: true, driving: false }, "BOT DRIVING"],
    ["control, bot working", { mode: "control", working: true, handoff: false }, { watching: false, driving: true }, "YOU'RE DRIVING"],
    ["watch with a hand-off", { mode: "watch", working: true, handoff: true }, { watching: false, driving: true }, "YOU'RE DRIVING"],
    ["idle computer", { mode: "watch", working: false, handoff: false }, { watching: false, driving: false }, "LIVE"],
  ] as const)("viewer: %s", (_n, v, role, label) => {
    const r = viewerRole(v);
    expect(r).toEqual(role);
    expect(viewerPhaseLabel({ entering: false, phase: "running", ...r }, t)).toBe(label);
  });

  it.each([
    [{ entering: true, url: "/v", timedOut: false, embeddable: true }, "connecting"],
    [{ entering: false, url: null, timedOut: false, embeddable: true }, "connecting"],
    [{ entering: false, url: null, timedOut: true, embeddable: true }, "unreachable"],
    [{ entering: true, url: "/v", error: "down", timedOut: false, embeddable: true }, "unreachable"],
    [{ entering: false, url: "/v", timedOut: true, embeddable: true }, "frame"],
    [{ entering: false, url: "http://x/v", timedOut: false, embeddable: false }, "window"],
    [{ entering: false, phase: "resetting", url: "/v", timedOut: false, embeddable: true }, "connecting"],
  ] as const)("viewer stage %j → %s", (o, want) => expect(viewerStage(o)).toBe(want));

  it.each([
    [12, "12ms"],
    [999, "999ms"],
    [1000, "1.0s"],
    [12_345, "12.3s"],
    ["12", null],
    [Number.NaN, null],
  ])("duration %s → %s", (d, want) => expect(durationTag(d)).toBe(want));

  it.each([
    ["done", "done"],
    ["running", "running"],
    ["error", "error"],
    ["waiting_approval", "waiting"],
    ["stopped", "idle"],
    [undefined, "idle"],
  ])("step %s → %s", (s, want) => expect(stepTone(s)).toBe(want));
});

describe("control lease", () => {
  it.each([
    [null, "No device is driving", "Any signed-in device can start driving", "refresh", 15_000],
    [{ isYou: true, platform: "linux" }, "You are driving", "Only your input reaches this computer; other devices can watch · Linux", "heartbeat", 20_000],
    [{ isYou: false, deviceName: "Ann's phone", platform: "ios" }, "Ann's phone is driving", "You can watch, but your input will not reach it · iPhone / iPad", "refresh", 15_000],
    [{ deviceName: "Pad", platform: "plan9" }, "Pad is driving", "You can watch, but your input will not reach it · Browser", "refresh", 15_000],
  ] as const)("%j", (control, title, hint, kind, ms) => {
    expect(leaseLines(control, t)).toEqual({ title, hint });
    expect(leaseTimer(control)).toEqual({ kind, ms });
  });
});

describe("computers bar", () => {
  it("per-bot mode: usage, this PC with its node and idle stop, the other live PCs", () => {
    const lines = barLines(
      {
        mode: "per_bot",
        nodeOnline: true,
        usage: { active: 2, quota: 5, idleMs: 570_000 },
        sessions: [
          { botId: "b1", status: "stopped", nodeId: "n1", stopReason: "idle" },
          { botId: "b2", botName: "Ada", status: "running" },
          { botId: "b3", botName: "Bo", status: "starting" },
          { botId: "b4", botName: "Cy", status: "stopped" },
        ],
      },
      "b1",
      t,
    );
    expect(lines).toMatchObject({
      perBot: true,
      head: "2/5 running · idle stop 10m",
      thisPc: "This PC: Stopped · n1 (idle)",
      running: false,
      others: "Other PCs: Ada (Running) · Bo (Starting…)",
    });
  });
  it.each([
    [{ mode: "shared", nodeOnline: true }, "Shared PC", "This PC: Stopped", ""],
    [{ mode: "per_bot", nodeOnline: false }, "PC offline", "This PC: Stopped", ""],
    [{ sessions: [{ botId: "b1", status: "error", error: "no node" }] }, "0/0 running · idle stop 0m", "This PC: Error", "no node"],
    [{ sessions: [{ botId: "b1", status: "running", error: "stale" }] }, "0/0 running · idle stop 0m", "This PC: Running", ""],
  ] as const)("%j", (state, head, thisPc, error) => {
    const lines = barLines(structuredClone(state) as ComputersState, "b1", t);
    expect([lines.head, lines.thisPc, lines.error]).toEqual([head, thisPc, error]);
  });
});

describe("the chat header's pane button", () => {
  it.each([
    ["running", "Account computer, Ada in use", true],
    ["local", "Account computer, Ada in use", true],
    ["starting", "Account computer, Ada in use", true],
    ["sleeping", "Account computer · Ada", false],
    [undefined, "Account computer · Ada", false],
  ] as const)("phase %s", (phase, label, active) => {
    expect(paneButton(phase, "Ada", t)).toEqual({ label, active });
  });
});
