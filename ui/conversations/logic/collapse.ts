// Collapse rule of a text bubble: long texts fold to a head of 4 lines / 280 characters.

export const COLLAPSE_CHARS = 280;
export const COLLAPSE_LINES = 4;

export function isLongText(text: string): boolean {
  return (
    text.length > COLLAPSE_CHARS || text.split("\n").length > COLLAPSE_LINES
  );
}

/** The head shown while collapsed, or null when the text is short enough to show whole. */
export function collapsedHead(text: string): string | null {
  if (!isLongText(text)) return null;
  let head = text.split("\n").slice(0, COLLAPSE_LINES).join("\n");
  if (head.length > COLLAPSE_CHARS) {
    head = head.slice(0, COLLAPSE_CHARS);
    const space = head.lastIndexOf(" ");
    if (space > 196) head = head.slice(0, space);
  }
  return head.replace(/\s+$/, "");
}

/**
 * A head cut inside a code fence or a "$$" block is closed again for drawing, so the
 * folded text renders as code or math instead of raw markers.
 */
export function closeOpenBlocks(head: string): string {
  let out = head;
  const fences = out.split("\n").filter((l) => /^\s*```/.test(l)).length;
  if (fences % 2 === 1) out += "\n```";
  const maths = (out.match(/\$\$/g) ?? []).length;
  if (maths % 2 === 1) out += "\n$$";
  return out;
}
