// The thread bar: switch, create, rename, archive, unarchive and delete threads.

import { useCallback, useRef, useState } from "react";
import { usePopover } from "../kit/usePopover";
import type { ChatThread } from "./types";
import type { ConversationTexts } from "./texts";
import type { ThreadOps } from "./useThreads";
import { hideLocalMarkers } from "../core/localMarker";

/** The bar never reloads the list itself. */
type Ops = Omit<ThreadOps, "reloadList">;

interface Props {
  threadId: string;
  threads: ChatThread[];
  archived: ChatThread[] | null;
  unreadFor(threadId: string): number;
  ops: Ops;
  t: ConversationTexts;
}

export function threadName(
  thread: ChatThread | undefined,
  t: ConversationTexts,
): string {
  if (!thread) return t.main;
  if (thread.isDefault && (!thread.title || thread.title === "Main"))
    return t.main;
  return thread.title || (thread.isDefault ? t.main : t.untitledChat);
}

function Badge({ n }: { n: number }) {
  return n > 0 ? <span className="cb-badge">{n}</span> : null;
}

function ThreadRow({
  thread,
  current,
  unread,
  ops,
  t,
}: {
  thread: ChatThread;
  current: boolean;
  unread: number;
  ops: Ops;
  t: ConversationTexts;
}) {
  const [editing, setEditing] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [draft, setDraft] = useState("");
  const isDefault = thread.isDefault || thread.id === "main";
  const save = () => {
    const title = draft.trim();
    setEditing(false);
    if (title && title !== thread.title) void ops.rename(thread.id, title);
  };
  return (
    <li className={`cb-thread-row${current ? " is-current" : ""}`}>
      {editing ? (
        <input
          className="cb-thread-rename"
          aria-label={t.threadName}
          maxLength={80}
          value={draft}
          autoFocus
          onChange={(e) => setDraft(e.target.value)}
          onBlur={save}
          onKeyDown={(e) => {
            if (e.key === "Enter") save();
            if (e.key === "Escape") {
              e.stopPropagation();
              setEditing(false);
            }
          }}
        />
      ) : (
        <button
          type="button"
          className="cb-thread-pick"
          onClick={() => ops.switchTo(thread.id)}
        >
          <span className="cb-thread-name">
            {threadName(thread, t)} <Badge n={unread} />
          </span>
          <span className="cb-thread-preview">
            {hideLocalMarkers(thread.preview ?? "", true).trim() || t.noMessagesYet}
            {typeof thread.messageCount === "number" && thread.messageCount > 0
              ? ` · ${thread.messageCount}`
              : ""}
          </span>
        </button>
      )}
      <span className="cb-thread-actions">
        <button
          type="button"
          title={t.rename}
          aria-label={t.rename}
          onClick={() => {
            setDraft(threadName(thread, t));
            setEditing(true);
          }}
        >
          ✎
        </button>
        {!isDefault && (
          <>
            <button
              type="button"
              title={thread.archived ? t.unarchive : t.archive}
              aria-label={thread.archived ? t.unarchive : t.archive}
              onClick={() => void ops.setArchived(thread.id, !thread.archived)}
            >
              {thread.archived ? "↺" : "🗄"}
            </button>
            {confirming ? (
              <button
                type="button"
                className="cb-danger-btn"
                onClick={() => void ops.remove(thread.id)}
                onBlur={() => setConfirming(false)}
                autoFocus
              >
                {t.deleteConfirm}
              </button>
            ) : (
              <button
                type="button"
                title={t.delete}
                aria-label={t.delete}
                onClick={() => setConfirming(true)}
              >
                🗑
              </button>
            )}
          </>
        )}
      </span>
    </li>
  );
}

export function ThreadBar({
  threadId,
  threads,
  archived,
  unreadFor,
  ops,
  t,
}: Props) {
  const [open, setOpen] = useState(false);
  const [showArchived, setShowArchived] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const all = [...threads, ...(archived ?? [])];
  const current =
    all.find((th) => th.id === threadId) ??
    (threadId === "main" ? undefined : { id: threadId, title: t.untitledChat });
  const otherUnread =
    threads
      .filter((th) => th.id !== threadId)
      .reduce((n, th) => n + unreadFor(th.id), 0) +
    (threadId !== "main" && !threads.some((th) => th.id === "main")
      ? unreadFor("main")
      : 0);

  const close = useCallback(() => setOpen(false), []);
  usePopover(open, close, [ref]);

  const count = threads.length;
  return (
    <div className="cb-thread-bar" ref={ref}>
      <div className="cb-thread-bar-row">
        <button
          type="button"
          className="cb-thread-switch"
          title={t.switchThread}
          aria-expanded={open}
          onClick={() => setOpen(!open)}
        >
          <span aria-hidden="true">💬</span>{" "}
          <span className="cb-thread-current">{threadName(current, t)}</span>
          {current?.archived && <span className="cb-tag">{t.archivedTag}</span>}
          <Badge n={otherUnread} />
          <span aria-hidden="true">▾</span>
        </button>
        <span className="cb-thread-count">{t.threadCount(count)}</span>
        <button
          type="button"
          className="cb-link-btn"
          onClick={() => void ops.create()}
        >
          {t.newThread}
        </button>
      </div>
      {open && (
        <div className="cb-thread-menu" role="menu">
          <ul>
            {threads.map((th) => (
              <ThreadRow
                key={th.id}
                thread={th}
                current={th.id === threadId}
                unread={unreadFor(th.id)}
                ops={ops}
                t={t}
              />
            ))}
          </ul>
          <button
            type="button"
            className="cb-thread-archived-toggle"
            aria-expanded={showArchived}
            onClick={() => {
              if (!showArchived && archived === null) void ops.loadArchived();
              setShowArchived(!showArchived);
            }}
          >
            {t.archived}
            {archived && archived.length > 0 ? ` (${archived.length})` : ""}
          </button>
          {showArchived &&
            (archived && archived.length > 0 ? (
              <ul className="cb-thread-archived">
                {archived.map((th) => (
                  <ThreadRow
                    key={th.id}
                    thread={th}
                    current={th.id === threadId}
                    unread={0}
                    ops={ops}
                    t={t}
                  />
                ))}
              </ul>
            ) : (
              <div className="cb-muted">{t.noArchived}</div>
            ))}
        </div>
      )}
    </div>
  );
}
