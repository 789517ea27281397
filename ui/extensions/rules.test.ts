import { describe, expect, it } from "vitest";
import type { McpServer, OAuthApp, OAuthPreset } from "../core/api/records";
import { addBody, anyChecking, authAction, formFor, permissionNote, providerOf, redirectUriFor, saveBody, toolsShown, transportKey } from "./rules";

const server = (over: Partial<McpServer>): McpServer => ({ id: "s", source: "workspace", state: "connected", ...over });

describe("the authorization button of a server", () => {
  it.each<[string, Partial<McpServer>, ReturnType<typeof authAction>]>([
    ["connected with a token", { hasToken: true }, null],
    ["connected with a token, one scope missing", { hasToken: true, missingScopes: ["a"] }, "reauthorize"],
    ["with OAuth", { hasOAuth: true }, "reauthorize"],
    ["unknown scope gap", { hasToken: true, scopeGapUnknown: true }, "reauthorize"],
    ["needs auth", { state: "needs_auth", hasToken: true }, "authorize"],
    ["error without a token", { state: "error" }, "authorize"],
    ["still checking without a token", { state: "loading" }, "authorize"],
    ["connected without a token", {}, null],
    ["from the configuration", { source: "env", state: "needs_auth", hasOAuth: true }, null],
  ])("%s", (_name, over, want) => {
    expect(authAction(server(over))).toBe(want);
  });
});

describe("what a server row shows", () => {
  it("notes missing permissions, or an unknown gap", () => {
    expect(permissionNote(server({ missingScopes: ["a"] }))).toEqual({ missing: 1 });
    expect(permissionNote(server({ missingScopes: ["a", "b"], scopeGapUnknown: true }))).toEqual({ missing: 2 });
    expect(permissionNote(server({ scopeGapUnknown: true }))).toBe("unknown");
    expect(permissionNote(server({}))).toBeNull();
  });
  it("shows twelve tools and counts the rest", () => {
    const tools = Array.from({ length: 15 }, (_, i) => `t${i}`);
    expect(toolsShown(tools)).toEqual({ shown: tools.slice(0, 12), more: 3 });
    expect(toolsShown(undefined)).toEqual({ shown: [], more: 0 });
  });
  it.each([
    ["streamable", "streamable"],
    ["sse", "sse"],
    ["http", "http"],
    [undefined, "auto"],
    ["websocket", "auto"],
  ])("transport %s reads as %s", (t, want) => {
    expect(transportKey(t)).toBe(want);
  });
  it("polls only while a server is being checked", () => {
    expect(anyChecking([server({}), server({ state: "loading" })])).toBe(true);
    expect(anyChecking([server({ state: "error" })])).toBe(false);
  });
});

describe("adding a server", () => {
  it("trims and leaves out blanks, keeping the transport", () => {
    expect(addBody({ name: "  ", url: " https://x/mcp ", token: " ", transport: "auto" })).toEqual({ url: "https://x/mcp", transport: "auto" });
    expect(addBody({ name: " N ", url: "https://x", token: " t ", transport: "sse" })).toEqual({ name: "N", url: "https://x", token: "t", transport: "sse" });
  });
});

describe("the sign-in app form", () => {
  const presets: OAuthPreset[] = [{ provider: "slack", scopes: ["chat:write"], redirectUri: "http://h/v1/oauth2/slack/callback", docs: "https://api.slack.com/apps" }];
  const apps: OAuthApp[] = [{ provider: "acme", clientId: "c", scopes: ["a", "b"], redirectUri: "http://h/v1/oauth2/acme/callback", authorizeUrl: "https://a/auth", tokenUrl: "https://a/t" }];

  it("lower-cases a custom provider id", () => {
    expect(providerOf("__custom", "  MyCRM ")).toBe("mycrm");
    expect(providerOf("slack", "ignored")).toBe("slack");
  });
  it.each([
    ["acme", "http://h/v1/oauth2/acme/callback"],
    ["slack", "http://h/v1/oauth2/slack/callback"],
    ["newone", "http://h/v1/oauth2/newone/callback"],
    ["", "http://h/v1/oauth2/<provider>/callback"],
  ])("redirect URI of %s", (provider, want) => {
    expect(redirectUriFor(provider, apps, presets)).toBe(want);
  });
  it("starts from the app, else the preset", () => {
    expect(formFor(apps[0], undefined)).toEqual({ clientId: "c", secret: "", authorizeUrl: "https://a/auth", tokenUrl: "https://a/t", scopes: "a b" });
    expect(formFor(undefined, presets[0])).toEqual({ clientId: "", secret: "", authorizeUrl: "", tokenUrl: "", scopes: "chat:write" });
  });
  it("sends a secret only when typed, endpoints only for custom or filled ones", () => {
    const f = { clientId: " id ", secret: "", authorizeUrl: "", tokenUrl: "", scopes: "a b" };
    expect(saveBody(f, false)).toEqual({ clientId: "id", scopes: "a b" });
    expect(saveBody({ ...f, secret: "s" }, false)).toEqual({ clientId: "id", clientSecret: "s", scopes: "a b" });
    expect(saveBody({ ...f, authorizeUrl: " https://a ", tokenUrl: "https://t" }, true)).toEqual({ clientId: "id", authorizeUrl: "https://a", tokenUrl: "https://t", scopes: "a b" });
  });
});
