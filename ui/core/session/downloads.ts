// Download links of the gates, from the update manifest.
import { MANIFEST_PATH, WEB_ORIGIN } from "../api/config";
import { webAddress } from "./loginAddress";

export { webAddress };

export interface Download {
  url: string;
  version: string;
}

export interface Downloads {
  mac?: Download;
  windows?: Download;
}

interface ManifestEntry {
  url?: unknown;
  version?: unknown;
}

interface Manifest {
  version?: unknown;
  platforms?: Record<string, ManifestEntry | undefined>;
}

function entryDownload(entry: ManifestEntry | undefined, manifestVersion: unknown, origin: string): Download | undefined {
  if (!entry) return undefined;
  const url = webAddress(entry.url, origin);
  if (!url) return undefined;
  const version = typeof entry.version === "string" ? entry.version : typeof manifestVersion === "string" ? manifestVersion : "";
  return { url, version };
}

export function downloadsFromManifest(manifest: unknown, origin = WEB_ORIGIN): Downloads {
  if (typeof manifest !== "object" || manifest === null) return {};
  const m = manifest as Manifest;
  const p = m.platforms ?? {};
  return {
    mac: entryDownload(p["darwin-aarch64"], m.version, origin),
    windows: entryDownload(p["win32-x64-nsis"], m.version, origin) ?? entryDownload(p["win32-x64-msi"], m.version, origin),
  };
}

function namesSomething(m: unknown): boolean {
  if (typeof m !== "object" || m === null) return false;
  const d = downloadsFromManifest(m);
  return typeof (m as Manifest).version === "string" || !!d.mac || !!d.windows;
}

/** Page-relative manifest first, then the service web origin; failures give no links. */
export async function lookupDownloads(): Promise<Downloads> {
  for (const url of [MANIFEST_PATH, WEB_ORIGIN + MANIFEST_PATH]) {
    try {
      const res = await fetch(url, { credentials: "omit" });
      if (!res.ok) continue;
      const manifest: unknown = await res.json();
      if (namesSomething(manifest)) return downloadsFromManifest(manifest);
    } catch {
      // next source
    }
  }
  return {};
}
