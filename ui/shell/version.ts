// Version checks for the update banner.

import { APP_VERSION } from "../core/api/config";

export const FALLBACK_VERSION = APP_VERSION;

/** A version counts when, after dropping a leading "v", it is digits separated by dots. */
export function validVersion(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const v = value.trim().replace(/^v/i, "");
  return /^\d+(\.\d+)*$/.test(v) ? v : null;
}

/** Compare part by part as numbers; missing or non-numeric parts count as 0. */
export function compareVersions(a: string, b: string): number {
  const parts = (s: string) =>
    s
      .trim()
      .replace(/^v/i, "")
      .split(".")
      .map((p) => (/^\d+$/.test(p) ? Number(p) : 0));
  const pa = parts(a);
  const pb = parts(b);
  for (let i = 0; i < Math.max(pa.length, pb.length); i += 1) {
    const d = (pa[i] ?? 0) - (pb[i] ?? 0);
    if (d !== 0) return d > 0 ? 1 : -1;
  }
  return 0;
}

export interface ManifestEntry {
  url?: string;
  version?: string;
}

export interface UpdateManifest {
  product?: string;
  version?: string;
  platforms?: Record<string, ManifestEntry>;
}

export interface OfferedUpdate {
  version: string;
  url: string;
}

/** The manifest's platform entry for the browser's operating system. */
export function platformKey(userAgent: string): string {
  if (/windows/i.test(userAgent)) return "win32-x64-nsis";
  if (/linux/i.test(userAgent) && !/android/i.test(userAgent))
    return /aarch64|arm64/i.test(userAgent) ? "linux-aarch64" : "linux-x86_64";
  return "darwin-aarch64";
}

/** The platform entry the banner offers, or null when the manifest has nothing usable. */
export function offeredUpdate(
  manifest: UpdateManifest,
  userAgent: string,
  webOrigin: string,
): OfferedUpdate | null {
  const entry = manifest.platforms?.[platformKey(userAgent)];
  if (!entry || typeof entry.url !== "string" || !entry.url) return null;
  const version = entry.version ?? manifest.version;
  if (typeof version !== "string" || !version) return null;
  let url = entry.url;
  try {
    url = new URL(entry.url, webOrigin || undefined).toString();
  } catch {
    if (!/^https?:/i.test(entry.url)) return null;
  }
  return { version: version.replace(/^v/i, ""), url };
}
