// An image, audio or video behind a media path, fetched with the session token so the
// service can check it (only from the API's own origin); the object URL is released
// when the element goes away.

import { useEffect, useState } from "react";
import { ownOrLaneFetch } from "../core/bridge/lane";
import { readStored, StorageKeys } from "../core/storage";
import { mediaRequest } from "./logic/mediaRequest";


export type MediaType = "image" | "audio" | "video";

export function guessMediaType(alt: string): MediaType {
  const a = alt.toLowerCase();
  if (/^(audio|voice|music|speech)/.test(a)) return "audio";
  if (a.startsWith("video")) return "video";
  return "image";
}


interface Props {
  src: string;
  alt: string;
  apiBase: string;
  className?: string;
}

type State =
  | { phase: "loading" }
  | { phase: "ready"; url: string; type: MediaType }
  | { phase: "missing" };

export function MediaElement({ src, alt, apiBase, className }: Props) {
  const { url, authorized } = mediaRequest(
    src,
    apiBase,
    window.location.origin,
  );
  const guessed = guessMediaType(alt);
  const [state, setState] = useState<State>(() =>
    url.startsWith("data:")
      ? { phase: "ready", url, type: guessed }
      : { phase: "loading" },
  );

  useEffect(() => {
    if (url.startsWith("data:")) {
      setState({ phase: "ready", url, type: guessed });
      return;
    }
    let objectUrl: string | null = null;
    let live = true;
    setState({ phase: "loading" });
    const token = authorized ? readStored(StorageKeys.token) : null;
    ownOrLaneFetch(url, {
      credentials: authorized ? "include" : "omit",
      headers: token ? { Authorization: `Bearer ${token}` } : {},
    })
      .then(async (res) => {
        if (!res.ok) throw new Error(`media ${res.status}`);
        const blob = await res.blob();
        if (!live) return;
        objectUrl = URL.createObjectURL(blob);
        const mime = res.headers.get("content-type") ?? blob.type;
        const type: MediaType = mime.startsWith("audio/")
          ? "audio"
          : mime.startsWith("video/")
            ? "video"
            : "image";
        setState({ phase: "ready", url: objectUrl, type });
      })
      .catch(() => live && setState({ phase: "missing" }));
    return () => {
      live = false;
      if (objectUrl) URL.revokeObjectURL(objectUrl);
    };
  }, [url, authorized, guessed]);

  if (state.phase === "loading")
    return (
      <span
        className={`cb-media-loading ${className ?? ""}`}
        aria-busy="true"
      />
    );
  if (state.phase === "missing") {
    return (
      <span className={`cb-media-missing ${className ?? ""}`}>
        {guessed === "image" ? "🖼" : "🔊"} {alt}
      </span>
    );
  }
  if (state.type === "audio")
    return (
      <audio
        className="cb-md-audio"
        controls
        preload="metadata"
        src={state.url}
        aria-label={alt}
      />
    );
  if (state.type === "video")
    return (
      <video
        className="cb-md-video"
        controls
        preload="metadata"
        src={state.url}
        aria-label={alt}
      />
    );
  return (
    <a href={state.url} target="_blank" rel="noopener noreferrer">
      <img className={className} src={state.url} alt={alt} loading="lazy" />
    </a>
  );
}
