// The line difference between an earlier version of a skill's steps and the current
// ones: a longest-common-subsequence walk over whole lines, with unchanged runs far
// from any change folded into one gap entry.

export type DiffEntry =
  | { kind: "same" | "added" | "deleted"; text: string }
  | { kind: "gap"; count: number };

/** Beyond this many table cells the texts are shown as replaced wholesale. */
export const MAX_CELLS = 4_000_000;
/** Unchanged lines kept on each side of a change. */
export const CONTEXT = 2;

export function splitLines(text: string): string[] {
  const body = text.endsWith("\n") ? text.slice(0, -1) : text;
  return body.split("\n");
}

type Line = Exclude<DiffEntry, { kind: "gap" }>;

/** Every line of both texts, marked same, added or deleted, in reading order. */
export function diffLines(before: string, after: string): Line[] {
  const a = splitLines(before);
  const b = splitLines(after);
  const n = a.length;
  const m = b.length;
  const out: Line[] = [];
  if ((n + 1) * (m + 1) > MAX_CELLS) {
    for (const text of a) out.push({ kind: "deleted", text });
    for (const text of b) out.push({ kind: "added", text });
    return out;
  }
  const w = m + 1;
  const lcs = new Uint32Array((n + 1) * w);
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      lcs[i * w + j] =
        a[i] === b[j] ? 1 + lcs[(i + 1) * w + j + 1] : Math.max(lcs[(i + 1) * w + j], lcs[i * w + j + 1]);
    }
  }
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[i] === b[j]) {
      out.push({ kind: "same", text: a[i] });
      i++;
      j++;
    } else if (lcs[(i + 1) * w + j] >= lcs[i * w + j + 1]) {
      out.push({ kind: "deleted", text: a[i++] });
    } else {
      out.push({ kind: "added", text: b[j++] });
    }
  }
  while (i < n) out.push({ kind: "deleted", text: a[i++] });
  while (j < m) out.push({ kind: "added", text: b[j++] });
  return out;
}

/** Keeps the lines within CONTEXT of a change; each other run becomes a gap. */
export function foldUnchanged(lines: Line[], context = CONTEXT): DiffEntry[] {
  const near = new Uint8Array(lines.length);
  lines.forEach((l, k) => {
    if (l.kind === "same") return;
    for (let d = Math.max(0, k - context); d <= Math.min(lines.length - 1, k + context); d++) near[d] = 1;
  });
  const out: DiffEntry[] = [];
  let run = 0;
  lines.forEach((l, k) => {
    if (near[k]) {
      if (run) out.push({ kind: "gap", count: run });
      run = 0;
      out.push(l);
    } else run++;
  });
  if (run) out.push({ kind: "gap", count: run });
  return out;
}

export interface RevisionDiff {
  entries: DiffEntry[];
  added: number;
  deleted: number;
}

export function revisionDiff(before: string, after: string): RevisionDiff {
  const lines = diffLines(before, after);
  let added = 0;
  let deleted = 0;
  for (const l of lines) {
    if (l.kind === "added") added++;
    else if (l.kind === "deleted") deleted++;
  }
  return { entries: foldUnchanged(lines), added, deleted };
}
