import { useCallback, useEffect, useState } from "react";
import {
  FALLBACK_VERSION,
  compareVersions,
  offeredUpdate,
  validVersion,
  type OfferedUpdate,
  type UpdateManifest,
} from "./version";

export const MANIFEST_PATH = "/bot/desktop/latest-desktop.json";
const EVERY_MS = 15 * 60 * 1000;

export interface UpdateOffer extends OfferedUpdate {
  running: string;
}

interface Options {
  fetch: (url: string, init?: RequestInit) => Promise<Response>;
  webOrigin: string;
  /** The version the window shell reports, when it can. */
  hostVersion?: () => Promise<unknown>;
}

async function runningVersion(
  hostVersion?: () => Promise<unknown>,
): Promise<string> {
  if (hostVersion) {
    try {
      const v = validVersion(await hostVersion());
      if (v) return v;
    } catch {
      /* fall through to the page's own version */
    }
  }
  const global = validVersion(
    (window as unknown as { __MORVEX_APP_VERSION__?: unknown })
      .__MORVEX_APP_VERSION__,
  );
  return global ?? FALLBACK_VERSION;
}

async function loadManifest(opts: Options): Promise<UpdateManifest | null> {
  const urls = [MANIFEST_PATH];
  if (opts.webOrigin)
    urls.push(opts.webOrigin.replace(/\/+$/, "") + MANIFEST_PATH);
  for (const url of urls) {
    try {
      const res = await opts.fetch(url, { cache: "no-store" });
      if (!res.ok) continue;
      const json = (await res.json()) as UpdateManifest | null;
      if (
        json &&
        typeof json === "object" &&
        (json.product !== undefined || json.platforms !== undefined)
      )
        return json;
    } catch {
      /* try the next address */
    }
  }
  return null;
}

/** The update banner's offer: checked at start, every 15 minutes and when back online. */
export function useUpdateCheck(opts: Options): UpdateOffer | null {
  const [offer, setOffer] = useState<UpdateOffer | null>(null);
  const { fetch: doFetch, webOrigin, hostVersion } = opts;

  const check = useCallback(async () => {
    try {
      const running = await runningVersion(hostVersion);
      const manifest = await loadManifest({ fetch: doFetch, webOrigin });
      if (!manifest) return;
      const offered = offeredUpdate(manifest, navigator.userAgent, webOrigin);
      if (!offered) return;
      setOffer(
        compareVersions(offered.version, running) > 0
          ? { ...offered, running }
          : null,
      );
    } catch {
      /* the banner stays as it was */
    }
  }, [doFetch, webOrigin, hostVersion]);

  useEffect(() => {
    void check();
    const id = window.setInterval(() => void check(), EVERY_MS);
    const online = () => void check();
    window.addEventListener("online", online);
    return () => {
      window.clearInterval(id);
      window.removeEventListener("online", online);
    };
  }, [check]);

  return offer;
}
