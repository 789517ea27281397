// Rendered Markdown of one text. The HTML is made once per text (the renderer caches it);
// media placeholders are filled by MediaElement through portals, and code "Copy" buttons
// are handled by one delegated click listener.

import {
  memo,
  useLayoutEffect,
  useRef,
  useState,
  type MouseEvent,
} from "react";
import { createPortal } from "react-dom";
import { useMarkdownRenderer } from "./markdown/loader";
import { MediaElement } from "./MediaElement";
import { CopyFeedback } from "./copyFeedback";

interface Props {
  text: string;
  apiBase: string;
  extraClass?: string;
  copiedLabel?: string;
}

interface MediaSlot {
  el: Element;
  src: string;
  alt: string;
}

export const MarkdownBlock = memo(function MarkdownBlock({
  text,
  apiBase,
  extraClass,
  copiedLabel = "Copied",
}: Props) {
  const renderer = useMarkdownRenderer();
  const [feedback] = useState(() => new CopyFeedback());
  const ref = useRef<HTMLDivElement>(null);
  const [slots, setSlots] = useState<MediaSlot[]>([]);
  const html = renderer ? renderer.render(text) : null;

  useLayoutEffect(() => {
    const root = ref.current;
    if (!root || html === null) return;
    const found = Array.from(
      root.querySelectorAll(".cb-md-media[data-media-src]"),
    ).map((el) => ({
      el,
      src: el.getAttribute("data-media-src") ?? "",
      alt: el.getAttribute("data-media-alt") ?? "image",
    }));
    setSlots((prev) =>
      prev.length === 0 && found.length === 0 ? prev : found,
    );
  }, [html]);

  const onClick = (e: MouseEvent<HTMLDivElement>) => {
    const button = (e.target as Element).closest?.(
      "button.cb-md-copy",
    ) as HTMLButtonElement | null;
    if (!button) return;
    const code = button.closest(".cb-md-code")?.querySelector("pre code");
    const value = (code?.textContent ?? "").replace(/\n$/, "");
    void navigator.clipboard?.writeText(value).then(
      () => feedback.show(button, copiedLabel),
      () => undefined,
    );
  };

  const cls = `cb-md${extraClass ? ` ${extraClass}` : ""}`;
  if (html === null) {
    return <div className={`${cls} cb-md-plain`}>{text}</div>;
  }
  return (
    <>
      <div
        ref={ref}
        className={cls}
        onClick={onClick}
        dangerouslySetInnerHTML={{ __html: html }}
      />
      {slots.map((s, i) =>
        createPortal(
          <MediaElement
            src={s.src}
            alt={s.alt}
            apiBase={apiBase}
            className="cb-md-img"
          />,
          s.el,
          `m${i}`,
        ),
      )}
    </>
  );
});
