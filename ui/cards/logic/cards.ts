// Rules of the cards that are not approvals: reactions, question decks, hand-offs and
// background-task milestones.
import type { CardTexts } from "../../i18n/cards";

export const REACTION_SET = ["👍", "❤️", "🎉", "😂", "👀", "✅", "🙏", "🔥"] as const;

export interface ReactionLike {
  emoji?: string;
  by?: string;
  name?: string;
}

export interface ReactionGroup {
  emoji: string;
  count: number;
  mine: boolean;
  names: string[];
}

/** Reactions grouped by emoji in order of first appearance. */
export function groupReactions(
  list: readonly ReactionLike[] | undefined,
  viewerKey: string,
  you: string,
): ReactionGroup[] {
  const groups = new Map<string, ReactionGroup>();
  for (const r of list ?? []) {
    if (!r.emoji) continue;
    let g = groups.get(r.emoji);
    if (!g) {
      g = { emoji: r.emoji, count: 0, mine: false, names: [] };
      groups.set(r.emoji, g);
    }
    g.count += 1;
    if (r.by === viewerKey) g.mine = true;
    g.names.push(r.name || (r.by?.startsWith("bot:") ? r.by.slice(4) : you));
  }
  return [...groups.values()];
}

export interface ChoiceOption {
  key: string;
  label: string;
  labelZh?: string;
}

export interface DeckStep {
  prompt: string;
  options?: ChoiceOption[];
  allowCustom?: boolean;
}

export interface Deck {
  id: string;
  title?: string;
  steps: DeckStep[];
  answers: { key: string; label: string }[];
  index: number;
}

/** The deck as a message carries it, with missing lists and index filled in. */
export function readDeck(raw: Record<string, unknown>): Deck {
  const steps = Array.isArray(raw.steps) ? (raw.steps as DeckStep[]) : [];
  const answers = Array.isArray(raw.answers) ? (raw.answers as Deck["answers"]) : [];
  const index = typeof raw.index === "number" ? raw.index : answers.length;
  return { id: String(raw.id ?? ""), title: raw.title as string | undefined, steps, answers, index };
}

export const deckComplete = (d: Deck) => d.index >= d.steps.length;

/** The deck with one more answer, or null when the answer does not fit the step. */
export function answerDeck(d: Deck, key: string, label: string): Deck | null {
  if (deckComplete(d)) return null;
  const step = d.steps[d.index];
  const known = (step.options ?? []).some((o) => o.key === key);
  const custom = key === "custom" && !!step.allowCustom && label.trim() !== "";
  if (!known && !custom) return null;
  return { ...d, answers: [...d.answers, { key, label: custom ? label.trim() : label }], index: d.index + 1 };
}

export function deckSummary(d: Deck): string {
  return d.answers.map((a, i) => `${d.steps[i]?.prompt ?? ""}: ${a.label}`).join("\n");
}

export interface HandoffLike {
  fromBotId?: string;
  toBotId?: string;
  status?: string;
  priority?: string;
  hops?: number;
  message?: string;
  result?: string;
  error?: string;
  replyToId?: string;
}

export function handoffKicker(h: HandoffLike, currentBotId: string, t: CardTexts["handoff"]): string {
  const head = h.replyToId ? t.reply : h.fromBotId === currentBotId ? t.handedOver : t.fromTeammate;
  const status = h.status ?? "";
  let line = `${head} · ${t.status[status] ?? status} · ${h.priority ?? "normal"}`;
  if ((h.hops ?? 0) > 1) line += ` · ${t.hop(h.hops!)}`;
  return line;
}

export const handoffActive = (h: HandoffLike) => h.status === "queued" || h.status === "running";

export interface Milestone {
  at?: string;
  text?: string;
}

/** Milestones without repeats of the same time and text. */
export function uniqueMilestones(list: readonly Milestone[] | undefined): Milestone[] {
  const seen = new Set<string>();
  return (list ?? []).filter((m) => {
    const k = `${m.at ?? ""}\u0000${m.text ?? ""}`;
    if (seen.has(k)) return false;
    seen.add(k);
    return true;
  });
}

export const TASK_DONE = new Set(["done", "failed", "stopped"]);
export const TASK_POLL_MS = 3000;
