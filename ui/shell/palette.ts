// Command palette items, filter and the wrap-around highlight.

export type PaletteKind =
  "action" | "bot" | "routine" | "plugin" | "skill" | "message";

export interface PaletteItem {
  id: string;
  kind: PaletteKind;
  title: string;
  subtitle: string;
  run: () => void;
}

/** The palette's actions, in the order they are listed. */
export const ACTION_IDS = [
  "act-stop-all",
  "act-account",
  "act-devices",
  "act-usage",
  "act-signout",
  "act-plugins",
  "act-skills",
  "act-theme",
  "act-team",
  "act-playbooks",
  "act-approvals",
  "act-approval-rules",
  "act-tasks",
  "act-pages",
  "act-vault",
  "act-meetings",
  "act-allow-rules",
  "act-audit",
  "act-journal",
  "act-mail",
  "act-templates",
  "act-runs",
  "act-computer",
  "act-howto",
  "act-shortcuts",
] as const;

export type ActionId = (typeof ACTION_IDS)[number];

/** Keep the items whose title, subtitle and id (joined by blanks) contain the query. */
export function filterItems<
  T extends Pick<PaletteItem, "id" | "title" | "subtitle">,
>(items: readonly T[], query: string): T[] {
  const q = query.trim().toLowerCase();
  if (!q) return [...items];
  return items.filter((it) =>
    `${it.title} ${it.subtitle} ${it.id}`.toLowerCase().includes(q),
  );
}

/** Move the highlight by `step` with wrap-around; null means nothing highlighted. */
export function stepHighlight(
  current: number | null,
  step: number,
  count: number,
): number | null {
  if (count <= 0) return null;
  if (current === null || current < 0 || current >= count)
    return step >= 0 ? 0 : count - 1;
  return (((current + step) % count) + count) % count;
}

/** The highlight kept within a list of `count` items: none for an empty list, the
 * first when there was none, else the same row or the last one. */
export function clampHighlight(current: number | null, count: number): number | null {
  if (count <= 0) return null;
  if (current === null) return 0;
  return Math.min(Math.max(current, 0), count - 1);
}
