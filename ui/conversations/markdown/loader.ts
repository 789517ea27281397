// Loads the Markdown engine on first use so it stays out of the start-up bundle.

import { useEffect, useState } from "react";
import type { MarkdownRenderer } from "./engine";

let renderer: MarkdownRenderer | null = null;
let pending: Promise<MarkdownRenderer> | null = null;

export function loadMarkdown(): Promise<MarkdownRenderer> {
  if (renderer) return Promise.resolve(renderer);
  pending ??= import("./engine").then((m) => (renderer = m.createRenderer()));
  return pending;
}

export function readyRenderer(): MarkdownRenderer | null {
  return renderer;
}

export function useMarkdownRenderer(): MarkdownRenderer | null {
  const [ready, setReady] = useState<MarkdownRenderer | null>(renderer);
  useEffect(() => {
    if (ready) return;
    let live = true;
    loadMarkdown().then(
      (r) => live && setReady(r),
      (err) => console.error("markdown renderer failed to load", err),
    );
    return () => {
      live = false;
    };
  }, [ready]);
  return ready;
}
