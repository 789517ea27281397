import { describe, expect, it } from "vitest";
import { resolveApiBase, resolveMessageMedia, resolveScreenshotMedia, type PageEnv } from "./base";

const DEF = "https://cloud.example.com/api/morvex-bot";
const loc = (href: string) => {
  const u = new URL(href);
  return { protocol: u.protocol, hostname: u.hostname, port: u.port, origin: u.origin };
};
const env = (over: Partial<PageEnv>): PageEnv => ({
  location: loc("https://elsewhere.org/"),
  bridgePresent: false,
  hostGlobalPresent: false,
  buildApiBase: "",
  serviceDomain: "example.com",
  defaultApiBase: DEF,
  ...over,
});

describe("API base resolution", () => {
  it.each<[string, Partial<PageEnv>, string]>([
    ["1. a non-empty global wins", { apiGlobal: "http://127.0.0.1:9999", bridgePresent: true }, "http://127.0.0.1:9999"],
    ["1. a blank global is skipped", { apiGlobal: "  ", location: loc("http://localhost:5177/") }, "http://127.0.0.1:3040"],
    ["2. a build-time base", { buildApiBase: "https://built.example.net/api" }, "https://built.example.net/api"],
    ["3. no window or location", { location: null }, DEF],
    ["4. a page on the service domain", { location: loc("https://app.example.com/bot/") }, "https://app.example.com/api/morvex-bot"],
    ["4. the bare domain", { location: loc("https://example.com/") }, "https://example.com/api/morvex-bot"],
    ["4. a look-alike domain does not count", { location: loc("https://notexample.com/") }, DEF],
    ["5. bridge present beats loopback", { bridgePresent: true, location: loc("http://127.0.0.1:8080/") }, DEF],
    ["5. the host's public global", { hostGlobalPresent: true, location: loc("http://localhost/") }, DEF],
    ["5. the host's document scheme", { location: loc("morvex-bot-app://app/index.html") }, DEF],
    ["6. loopback name", { location: loc("http://localhost:8123/") }, "http://127.0.0.1:3040"],
    ["6. loopback address", { location: loc("http://127.0.0.1:4000/") }, "http://127.0.0.1:3040"],
    ["6. port 5177 anywhere", { location: loc("http://devbox.lan:5177/") }, "http://127.0.0.1:3040"],
    ["7. anything else", {}, DEF],
  ])("%s", (_, over, expected) => {
    expect(resolveApiBase(env(over))).toBe(expected);
  });
});

describe("media paths", () => {
  it.each([
    ["http://x/y.png", null, "http://x/y.png"],
    ["data:image/png;base64,AA", null, "data:image/png;base64,AA"],
    ["/v1/media/a.png", { hostname: "h", origin: "http://h", apiGlobal: "http://api.test///" }, "http://api.test/v1/media/a.png"],
    ["/v1/media/a.png", { hostname: "h", origin: "http://h", apiGlobal: "" }, "http://127.0.0.1:3040/v1/media/a.png"],
  ])("message media %s", (path, page, expected) => {
    expect(resolveMessageMedia(path, page)).toBe(expected);
  });

  it.each([
    ["/shot.png", { hostname: "localhost", origin: "http://localhost:3" }, "http://127.0.0.1:3040/shot.png"],
    ["https://a/b.png", { hostname: "x", origin: "http://x" }, "https://a/b.png"],
  ])("screenshot %s", (path, page, expected) => {
    expect(resolveScreenshotMedia(path, page)).toBe(expected);
  });
});
