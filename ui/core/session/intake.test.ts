import { describe, expect, it } from "vitest";
import { downloadsFromManifest, webAddress } from "./downloads";
import { deepLinkToken, readAddress, tokenAddress } from "./intake";

describe("page address intake", () => {
  it.each([
    ["query token", "http://h/?token=abc&x=1", { token: "abc", cleaned: "/?x=1" }],
    ["query session", "http://h/bot/?session=s1", { token: "s1", cleaned: "/bot/" }],
    ["token wins over session, both removed", "http://h/?session=s&token=t", { token: "t", cleaned: "/" }],
    ["fragment token, URL-decoded", "http://h/#token=a%2Bb%3D", { token: "a+b=", cleaned: "/" }],
    ["nothing to take", "http://h/path?q=1#frag", { token: null, cleaned: null }],
    ["playbook as a query", "http://h/?playbook=room-1", { playbook: "room-1", cleaned: "/" }],
    ["playbook as the fragment", "http://h/#playbook=p.x", { playbook: "p.x", cleaned: "/" }],
    ["playbook after ? in the fragment", "http://h/#/gallery?playbook=p.y", { playbook: "p.y", cleaned: "/" }],
    ["connector error", "http://h/?connector=error&kind=gmail&reason=denied&keep=1", { connector: "error", connectorReason: "denied", cleaned: "/?keep=1" }],
  ])("%s", (_, href, expected) => {
    expect(readAddress(href)).toMatchObject(expected);
  });
});

describe("deep links", () => {
  it.each([
    ["morvex-bot://auth?token=tok%20en", "tok en"],
    ["morvex-bot://auth?token=", null],
    ["morvex-bot://auth", null],
    ["https://evil/?token=x", null],
    ["not a url", null],
  ])("%s", (link, token) => {
    expect(deepLinkToken(link)).toBe(token);
  });

  it("puts the token into the page address", () => {
    expect(tokenAddress("a b/c")).toBe("/?token=a%20b%2Fc");
  });
});

describe("addresses from the service", () => {
  it.each([
    ["/bot/dl/x.exe", "https://svc.example/bot/dl/x.exe"],
    ["https://cdn.example/a.dmg", "https://cdn.example/a.dmg"],
    ["javascript:alert(1)", null],
    ["data:text/html,hi", null],
    ["", null],
    [42, null],
  ])("%s", (raw, expected) => {
    expect(webAddress(raw, "https://svc.example")).toBe(expected);
  });

  it("reads the manifest's platform entries", () => {
    const d = downloadsFromManifest(
      {
        version: "1.0",
        platforms: {
          "darwin-aarch64": { url: "/m.dmg", version: "1.1" },
          "win32-x64-msi": { url: "https://x.example/w.msi" },
          "linux-x64": { url: "/l" },
        },
      },
      "https://svc.example",
    );
    expect(d).toEqual({
      mac: { url: "https://svc.example/m.dmg", version: "1.1" },
      windows: { url: "https://x.example/w.msi", version: "1.0" },
    });
  });
});
