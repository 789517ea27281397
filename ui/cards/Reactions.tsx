// A message's reactions as one pill per emoji, and the "Add reaction" picker.
import { useEffect, useRef, useState } from "react";
import type { CardMessage } from "../core/cards";
import type { CardCalls } from "./useCardCalls";
import { REACTION_SET, groupReactions, type ReactionLike } from "./logic/cards";

export function Reactions({ m, calls }: { m: CardMessage; calls: CardCalls }) {
  const t = calls.t.reactions;
  // The service's answer replaces the message's reactions until the next reload.
  const [own, setOwn] = useState<{ from: unknown; list: ReactionLike[] } | null>(null);
  const list = own && own.from === m.reactions ? own.list : ((m.reactions as ReactionLike[] | undefined) ?? []);
  const [open, setOpen] = useState(false);
  const wrap = useRef<HTMLSpanElement>(null);
  const user = m.role === "user";
  const groups = groupReactions(list, calls.viewerKey, t.you);

  useEffect(() => {
    if (!open) return;
    const outside = (e: PointerEvent) => {
      if (!wrap.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", outside);
    return () => document.removeEventListener("pointerdown", outside);
  }, [open]);

  const react = async (emoji: string) => {
    setOpen(false);
    const next = await calls.react(m.id, emoji);
    if (next) setOwn({ from: m.reactions, list: next as ReactionLike[] });
  };

  return (
    <span className="cb-reactions" ref={wrap}>
      {groups.map((g) => (
        <button
          key={g.emoji}
          type="button"
          className={`cb-reaction${g.mine ? " is-mine" : ""}`}
          aria-pressed={g.mine}
          title={g.names.join(", ")}
          disabled={user && !g.mine}
          onClick={() => void react(g.emoji)}
        >
          {g.emoji} {g.count}
        </button>
      ))}
      {!user && (
        <button
          type="button"
          className="cb-msg-action cb-reaction-add"
          aria-label={t.add}
          title={t.add}
          aria-expanded={open}
          onClick={() => setOpen(!open)}
        >
          ☺+
        </button>
      )}
      {open && (
        <span className="cb-reaction-picker" role="group" aria-label={t.picker}>
          {REACTION_SET.map((e, i) => (
            <button
              key={e}
              type="button"
              className="cb-reaction-pick"
              autoFocus={i === 0}
              onClick={() => void react(e)}
              onKeyDown={(ev) => {
                if (ev.key === "Escape") setOpen(false);
              }}
            >
              {e}
            </button>
          ))}
        </span>
      )}
    </span>
  );
}
