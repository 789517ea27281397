// What the Extensions and Sign-in apps tabs decide, as plain functions.
import type { Credential, McpServer, OAuthApp, OAuthPreset } from "../core/api/records";

/** Reload while any server is still being checked. */
export const RECHECK_MS = 1500;
export const MAX_TOOLS_SHOWN = 12;
export const INSTRUCTIONS_MAX = 2000;
export const CUSTOM_PROVIDER = "__custom";

export function anyChecking(servers: readonly McpServer[]): boolean {
  return servers.some((s) => s.state === "loading");
}

/** The authorization button of a server, or none. */
export function authAction(s: McpServer): "reauthorize" | "authorize" | null {
  if (s.source !== "workspace") return null;
  if (s.hasOAuth || (s.missingScopes?.length ?? 0) > 0 || s.scopeGapUnknown) return "reauthorize";
  if (s.state === "needs_auth" || (!s.hasToken && s.state !== "connected")) return "authorize";
  return null;
}

export function transportKey(t: string | undefined): "streamable" | "sse" | "http" | "auto" {
  return t === "streamable" || t === "sse" || t === "http" ? t : "auto";
}

export function toolsShown(tools: readonly string[] | undefined): { shown: string[]; more: number } {
  const all = tools ?? [];
  return { shown: all.slice(0, MAX_TOOLS_SHOWN), more: Math.max(0, all.length - MAX_TOOLS_SHOWN) };
}

/** The note about missing permissions: a count, "unknown", or none. */
export function permissionNote(s: McpServer): { missing: number } | "unknown" | null {
  const n = s.missingScopes?.length ?? 0;
  if (n > 0) return { missing: n };
  return s.scopeGapUnknown ? "unknown" : null;
}

export interface AddForm {
  name: string;
  url: string;
  token: string;
  transport: "auto" | "streamable" | "sse" | "http";
}

/** The body of addMcpServer: trimmed, blanks left out. */
export function addBody(f: AddForm): { name?: string; url: string; token?: string; transport: AddForm["transport"] } {
  const name = f.name.trim();
  const token = f.token.trim();
  return { ...(name ? { name } : {}), url: f.url.trim(), ...(token ? { token } : {}), transport: f.transport };
}

/** The provider id a form stands for. */
export function providerOf(choice: string, customId: string): string {
  return choice === CUSTOM_PROVIDER ? customId.trim().toLowerCase() : choice;
}

/** The redirect URI to register: the app's, the preset's, else one made from the first app's. */
export function redirectUriFor(provider: string, apps: readonly OAuthApp[], presets: readonly OAuthPreset[]): string {
  const app = apps.find((a) => a.provider === provider);
  if (app?.redirectUri) return app.redirectUri;
  const preset = presets.find((p) => p.provider === provider);
  if (preset?.redirectUri) return preset.redirectUri;
  const first = apps[0]?.redirectUri ?? presets[0]?.redirectUri ?? "";
  return first.replace(/[^/]+\/callback$/, `${provider || "<provider>"}/callback`);
}

export interface AppForm {
  clientId: string;
  secret: string;
  authorizeUrl: string;
  tokenUrl: string;
  scopes: string;
}

/** The fields when the chosen provider changes. */
export function formFor(app: OAuthApp | undefined, preset: OAuthPreset | undefined): AppForm {
  return {
    clientId: app?.clientId ?? "",
    secret: "",
    authorizeUrl: app?.authorizeUrl ?? "",
    tokenUrl: app?.tokenUrl ?? "",
    scopes: (app?.scopes ?? preset?.scopes ?? []).join(" "),
  };
}

/** The body of saveOAuthApp. */
export function saveBody(f: AppForm, custom: boolean) {
  const secret = f.secret;
  const withEndpoints = custom || f.authorizeUrl.trim() !== "";
  const authorizeUrl = f.authorizeUrl.trim();
  const tokenUrl = f.tokenUrl.trim();
  return {
    clientId: f.clientId.trim(),
    ...(secret ? { clientSecret: secret } : {}),
    ...(withEndpoints && authorizeUrl ? { authorizeUrl } : {}),
    ...(withEndpoints && tokenUrl ? { tokenUrl } : {}),
    scopes: f.scopes,
  };
}

/** Providers of the secrets the user pasted. */
export function pastedProviders(creds: readonly Credential[]): string[] {
  return creds.filter((c) => c.kind === "secret").map((c) => c.provider);
}
