// The scrolling message list. Rows are virtualised so long conversations stay fast;
// the view follows the newest message while pinned to the bottom.

import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ReactNode,
} from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import type { TimelineItem } from "./logic/timeline";
import { MessageRow, type CardRenderer, type RowActions } from "./MessageRow";
import type { ConversationTexts } from "./texts";
import type { RosterEntry } from "./types";

export interface ScrollState {
  pinned: boolean;
  unseen: number;
}

interface Props {
  viewKey: string;
  items: TimelineItem[];
  expanded: ReadonlySet<string>;
  frontDoor: boolean;
  isRoom: boolean;
  lang: string;
  apiBase: string;
  t: ConversationTexts;
  actions: RowActions;
  /** Whose face a speaking row shows when its speaker is not on the roster. */
  currentBot?: RosterEntry;
  renderCard?: CardRenderer;
  /** Drawn after the last row (typing indicator, pending approvals, ideas). */
  footer?: ReactNode;
  /** Drawn when there are no rows. */
  empty?: ReactNode;
  /** Bumped by the composer on send: pin and jump to the bottom. */
  pinSignal: number;
  /** A message to bring into view and mark (a search result). */
  focusId?: string | null;
}

export function Timeline(props: Props) {
  const { viewKey, items, expanded, t, pinSignal } = props;
  const scrollRef = useRef<HTMLDivElement>(null);
  const [scroll, setScroll] = useState<ScrollState>({
    pinned: true,
    unseen: 0,
  });
  const pinnedRef = useRef(true);
  // A smooth scroll passes through positions far from the bottom; those do not unpin.
  const settlingUntil = useRef(0);

  const listRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => 96,
    overscan: 8,
    getItemKey: (i) => items[i]?.message.id ?? i,
    // The list sits below the timeline's top padding.
    scrollMargin: listRef.current?.offsetTop ?? 0,
  });
  // While pinned the view keeps the bottom itself; a row above that settles to its
  // measured height must not nudge the scroll position (that would unpin the view).
  virtualizer.shouldAdjustScrollPositionOnItemSizeChange = (
    item,
    _delta,
    instance,
  ) =>
    !pinnedRef.current &&
    item.start < (instance.scrollOffset ?? 0) + instance.options.scrollMargin;

  const toBottom = useCallback((smooth = false) => {
    const el = scrollRef.current;
    if (!el) return;
    el.scrollTo({ top: el.scrollHeight, behavior: smooth ? "smooth" : "auto" });
  }, []);

  // A new conversation or thread: pinned, nothing unseen, at the bottom.
  useLayoutEffect(() => {
    setScroll({ pinned: true, unseen: 0 });
    pinnedRef.current = true;
    toBottom();
  }, [viewKey, toBottom]);

  useLayoutEffect(() => {
    setScroll({ pinned: true, unseen: 0 });
    pinnedRef.current = true;
    toBottom();
  }, [pinSignal, toBottom]);

  // New messages or a growing last message: follow when pinned, else count them.
  const count = items.length;
  const lastLen = items[count - 1]?.message.text?.length ?? 0;
  const prevCount = useRef(count);
  useLayoutEffect(() => {
    const added = count - prevCount.current;
    prevCount.current = count;
    if (pinnedRef.current) toBottom();
    else if (added > 0) setScroll((s) => ({ ...s, unseen: s.unseen + added }));
  }, [count, lastLen, toBottom]);

  // Row heights settle after measuring; keep the bottom in view while pinned.
  const total = virtualizer.getTotalSize();
  useLayoutEffect(() => {
    if (pinnedRef.current) toBottom();
  }, [total, toBottom]);

  // Only the user unpins: a scroll that comes with a change of the content's height is
  // layout settling (rows measured, Markdown drawn), and the view sticks to the bottom.
  const lastHeight = useRef(0);
  const onScroll = useCallback(() => {
    const el = scrollRef.current;
    if (!el) return;
    const distance = Math.max(
      0,
      el.scrollHeight - el.scrollTop - el.clientHeight,
    );
    const resized = el.scrollHeight !== lastHeight.current;
    lastHeight.current = el.scrollHeight;
    if (distance <= 10) {
      if (!pinnedRef.current) setScroll({ pinned: true, unseen: 0 });
      pinnedRef.current = true;
    } else if (pinnedRef.current) {
      if (resized || performance.now() <= settlingUntil.current) {
        el.scrollTop = el.scrollHeight;
        return;
      }
      pinnedRef.current = false;
      setScroll((s) => ({ ...s, pinned: false }));
    }
  }, []);

  // Content that grows or shrinks while pinned keeps the newest line in view.
  const innerRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const inner = innerRef.current;
    const el = scrollRef.current;
    if (!inner || !el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      if (pinnedRef.current) el.scrollTop = el.scrollHeight;
      lastHeight.current = el.scrollHeight;
    });
    observer.observe(inner);
    // The column itself shrinks when the composer grows (a quote, files): stay at the bottom.
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    el.addEventListener("scroll", onScroll, { passive: true });
    return () => el.removeEventListener("scroll", onScroll);
  }, [onScroll]);

  // A chosen search result: scroll to its row once it is in the list, and mark it.
  const focusId = props.focusId ?? null;
  const focusIndex = focusId
    ? items.findIndex((it) => it.message.id === focusId)
    : -1;
  useEffect(() => {
    if (focusIndex < 0) return;
    pinnedRef.current = false;
    setScroll((s) => ({ ...s, pinned: false }));
    virtualizer.scrollToIndex(focusIndex, { align: "center" });
  }, [focusId, focusIndex, virtualizer]);

  const virtualRows = virtualizer.getVirtualItems();

  return (
    <div className="cb-timeline-wrap">
      <div
        ref={scrollRef}
        className="cb-timeline"
        role="log"
        aria-live="polite"
        aria-relevant="additions"
      >
        <div ref={innerRef} className="cb-timeline-inner">
          {items.length === 0 && props.empty}
          <div ref={listRef} className="cb-virtual" style={{ height: total }}>
            {virtualRows.map((v) => {
              const item = items[v.index];
              const m = item.message;
              return (
                <div
                  key={v.key}
                  data-index={v.index}
                  ref={virtualizer.measureElement}
                  className={`cb-virtual-row${m.id === focusId ? " is-marked" : ""}`}
                  style={{
                    transform: `translateY(${v.start - virtualizer.options.scrollMargin}px)`,
                  }}
                >
                  <MessageRow
                    message={m}
                    folded={item.folded}
                    speakerName={item.speakerName}
                    avatarBot={
                      item.speakerName
                        ? (item.speaker ?? props.currentBot)
                        : undefined
                    }
                    expanded={expanded.has(m.id)}
                    frontDoor={props.frontDoor}
                    isRoom={props.isRoom}
                    lang={props.lang}
                    apiBase={props.apiBase}
                    t={t}
                    actions={props.actions}
                    renderCard={props.renderCard}
                  />
                </div>
              );
            })}
          </div>
          {props.footer}
        </div>
      </div>
      {!scroll.pinned && (
        <button
          type="button"
          className="cb-scroll-latest"
          aria-label={t.scrollToLatest}
          title={t.scrollToLatest}
          onClick={() => {
            settlingUntil.current = performance.now() + 900;
            toBottom(true);
            pinnedRef.current = true;
            setScroll({ pinned: true, unseen: 0 });
          }}
        >
          <span aria-hidden="true">↓</span>
          {scroll.unseen > 0 && (
            <span className="cb-scroll-unseen">{scroll.unseen}</span>
          )}
        </button>
      )}
    </div>
  );
}
