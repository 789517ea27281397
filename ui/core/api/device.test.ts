import { describe, expect, it } from "vitest";
import { deviceName, deviceSurface, identityHeaders, platformFromUserAgent, type Platform } from "./device";

describe("device platform from the user agent", () => {
  it.each<[string, string | undefined, Platform, string]>([
    ["iPhone", "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)", "ios", "iPhone / iPad"],
    ["iPad (mentions Mac OS X too)", "Mozilla/5.0 (iPad; CPU OS 16_0 like Mac OS X)", "ios", "iPhone / iPad"],
    ["Android (mentions Linux too)", "Mozilla/5.0 (Linux; Android 14; Pixel 8)", "android", "Android"],
    ["Mac", "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_2)", "macos", "Mac"],
    ["Windows", "Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "windows", "Windows PC"],
    ["Linux desktop", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", "linux", "Browser"],
    ["ChromeOS", "Mozilla/5.0 (X11; CrOS x86_64 14541.0.0)", "unknown", "Browser"],
    ["no navigator", undefined, "unknown", "Browser"],
  ])("%s", (_, ua, platform, name) => {
    expect(platformFromUserAgent(ua)).toBe(platform);
    expect(deviceName(platform)).toBe(name);
  });

  it.each<[Platform, unknown, boolean, string]>([
    ["ios", "desktop", true, "mobile"],
    ["android", undefined, false, "mobile"],
    ["linux", "desktop", false, "desktop"],
    ["windows", undefined, false, "web"],
    ["macos", undefined, true, "desktop"],
    ["unknown", "desktop", true, "web"],
  ])("surface of %s (client marker %s, host global %s)", (platform, marker, host, surface) => {
    expect(deviceSurface(platform, marker, host)).toBe(surface);
  });
});

describe("identity headers", () => {
  const device = { id: "dev_1", name: "Browser", platform: "linux", surface: "desktop" } as const;
  it("send the version only when the record has one", () => {
    expect(identityHeaders(device, "codex")).toEqual({
      "X-Morvex-Device": "dev_1",
      "X-Morvex-Device-Name": "Browser",
      "X-Morvex-Platform": "linux",
      "X-Morvex-Surface": "desktop",
      "X-Morvex-Engine": "codex",
    });
    expect(identityHeaders({ ...device, version: "1.2" }, "claude")["X-Morvex-Version"]).toBe("1.2");
  });
});
