// The computer's last screenshot: a media path of the service, fetched with the
// session token (only from the API's own origin) and shown from an object URL.
import { useEffect, useRef, useState } from "react";
import { ownOrLaneFetch } from "../core/bridge/lane";
import { readStored, StorageKeys } from "../core/storage";

function originOf(url: string): string | null {
  try {
    return new URL(url, window.location.href).origin;
  } catch {
    return null;
  }
}

/** The address to fetch and whether the token may go with it. */
export function shotRequest(src: string, apiBase: string): { url: string; authorized: boolean } {
  if (src.startsWith("data:")) return { url: src, authorized: false };
  const url = /^https?:/i.test(src) ? src : apiBase.replace(/\/+$/, "") + (src.startsWith("/") ? src : `/${src}`);
  const target = originOf(url);
  return { url, authorized: target !== null && target === originOf(apiBase || "/") };
}

export function ShotImage({ src, alt, apiBase, className }: { src: string; alt: string; apiBase: string; className?: string }) {
  const [shown, setShown] = useState<string | null>(src.startsWith("data:") ? src : null);
  // The picture on screen stays until the next one has arrived, then is let go.
  const current = useRef<string | null>(null);
  useEffect(
    () => () => {
      if (current.current) URL.revokeObjectURL(current.current);
    },
    [],
  );
  useEffect(() => {
    const { url, authorized } = shotRequest(src, apiBase);
    if (url.startsWith("data:")) {
      setShown(url);
      return undefined;
    }
    let live = true;
    const token = readStored(StorageKeys.token);
    const headers: Record<string, string> = authorized && token ? { Authorization: `Bearer ${token}` } : {};
    ownOrLaneFetch(url, { headers, credentials: authorized ? "include" : "omit" })
      .then(async (res) => {
        if (!res.ok) throw new Error(String(res.status));
        const blob = await res.blob();
        if (!live) return;
        const next = URL.createObjectURL(blob);
        if (current.current) URL.revokeObjectURL(current.current);
        current.current = next;
        setShown(next);
      })
      .catch(() => undefined); // keep the last picture
    return () => {
      live = false;
    };
  }, [src, apiBase]);
  if (!shown) return null;
  return <img className={className} src={shown} alt={alt} />;
}
