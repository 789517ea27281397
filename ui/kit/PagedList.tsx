// A long list read page by page with the service's cursor and drawn virtualised:
// only the rows in view (and a few around them) exist in the page. The next page
// is asked for when the last loaded row comes near the view.
import { useInfiniteQuery } from "@tanstack/react-query";
import { useVirtualizer } from "@tanstack/react-virtual";
import { useEffect, useRef, type ReactNode } from "react";
import { opKey } from "../core/query";
import { StatusBlock, type StatusPicture } from "./StatusBlock";

export interface Page<T> {
  items: T[];
  /** The cursor of the next page; absent or empty on the last page. */
  nextCursor?: string | null;
}

export interface PagedListProps<T> {
  /** Operation name and arguments: the cache key of the list. */
  op: string;
  args?: readonly unknown[];
  load: (cursor: string | undefined, signal: AbortSignal) => Promise<Page<T>>;
  itemKey: (item: T) => string;
  renderItem: (item: T, index: number) => ReactNode;
  /** A row's expected height in pixels before it is measured. */
  estimateSize?: number;
  label: string;
  lang?: "en" | "zh" | "ja" | "ko";
  emptyTitle?: string;
  emptyPicture?: StatusPicture;
  /** Height of the scrolling box (CSS length). */
  height?: string;
}

/** The cursor to ask for after `page`, or undefined at the end. */
export function nextCursorOf<T>(page: Page<T>): string | undefined {
  return typeof page.nextCursor === "string" && page.nextCursor !== ""
    ? page.nextCursor
    : undefined;
}

export function PagedList<T>(p: PagedListProps<T>) {
  const q = useInfiniteQuery({
    queryKey: opKey(p.op, p.args ?? []),
    queryFn: ({ pageParam, signal }) => p.load(pageParam, signal),
    initialPageParam: undefined as string | undefined,
    getNextPageParam: nextCursorOf,
  });
  const rows = q.data?.pages.flatMap((pg) => pg.items) ?? [];
  const scroller = useRef<HTMLDivElement>(null);
  const v = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => p.estimateSize ?? 44,
    overscan: 6,
    getItemKey: (i) => p.itemKey(rows[i]),
  });
  const items = v.getVirtualItems();
  const last = items.length ? items[items.length - 1].index : -1;
  const { hasNextPage, isFetchingNextPage, fetchNextPage } = q;

  useEffect(() => {
    if (last >= 0 && last >= rows.length - 4 && hasNextPage && !isFetchingNextPage) void fetchNextPage();
  }, [last, rows.length, hasNextPage, isFetchingNextPage, fetchNextPage]);

  if (q.isPending) return <StatusBlock kind="loading" lang={p.lang} />;
  if (q.isError && rows.length === 0)
    return (
      <StatusBlock
        kind="error"
        lang={p.lang}
        detail={q.error instanceof Error ? q.error.message : undefined}
        actionLabel="↻"
        onAction={() => void q.refetch()}
      />
    );
  if (rows.length === 0)
    return <StatusBlock kind="empty" lang={p.lang} title={p.emptyTitle} picture={p.emptyPicture} />;

  return (
    <div
      ref={scroller}
      className="cb-paged-list"
      role="list"
      aria-label={p.label}
      aria-busy={isFetchingNextPage || undefined}
      style={{ height: p.height ?? "100%", overflowY: "auto" }}
    >
      <div style={{ height: v.getTotalSize(), position: "relative" }}>
        {items.map((it) => (
          <div
            key={it.key}
            role="listitem"
            data-index={it.index}
            ref={v.measureElement}
            style={{ position: "absolute", top: 0, left: 0, right: 0, transform: `translateY(${it.start}px)` }}
          >
            {p.renderItem(rows[it.index], it.index)}
          </div>
        ))}
      </div>
    </div>
  );
}
