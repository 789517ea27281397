// An image, audio or video behind a media path, fetched with the session token so the
// service can check it; the object URL is released when the element goes away.

import { useEffect, useState } from "react";

const TOKEN_KEY = "morvex-bot.token";

export type MediaType = "image" | "audio" | "video";

export function guessMediaType(alt: string): MediaType {
  const a = alt.toLowerCase();
  if (/^(audio|voice|music|speech)/.test(a)) return "audio";
  if (a.startsWith("video")) return "video";
  return "image";
}

function resolveUrl(src: string, apiBase: string): string {
  if (src.startsWith("http") || src.startsWith("data:")) return src;
  return apiBase.replace(/\/+$/, "") + (src.startsWith("/") ? src : `/${src}`);
}

function storedToken(): string | null {
  try {
    return localStorage.getItem(TOKEN_KEY);
  } catch {
    return null;
  }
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
  const url = resolveUrl(src, apiBase);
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
    const token = storedToken();
    fetch(url, {
      credentials: "include",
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
  }, [url, guessed]);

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
