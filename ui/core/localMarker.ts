// The block a reply carries to ask for something on this computer. The conversation
// reads the first one into a pending request (the card shows it) and leaves every
// well-formed block out of the text it draws; a block that asks for nothing is text.

export interface LocalRequest {
  op: string;
  path?: string;
  command?: string;
  limit?: number;
  reason?: string;
}

const OPEN = "\\[\\[LOCAL_REQUEST\\]\\]";
const BLOCK = `${OPEN}\\s*([\\s\\S]*?)\\s*\\[\\[\\/LOCAL_REQUEST\\]\\]`;
const FIRST = new RegExp(BLOCK, "i");
const EVERY = new RegExp(BLOCK, "gi");
// A block still being streamed: the opening tag with no closing tag after it.
const OPEN_TAIL = new RegExp(`${OPEN}(?![\\s\\S]*\\[\\[\\/LOCAL_REQUEST\\]\\])[\\s\\S]*$`, "i");

function asRequest(body: string): LocalRequest | null {
  try {
    const parsed = JSON.parse(body.trim()) as unknown;
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed) && (parsed as { op?: unknown }).op) {
      return parsed as LocalRequest;
    }
  } catch {
    /* a block that does not parse asks for nothing */
  }
  return null;
}

/** The first block of a reply, when its JSON parses and names an op. */
export function readLocalMarker(text: string): LocalRequest | null {
  const m = FIRST.exec(text);
  return m ? asRequest(m[1]) : null;
}

/**
 * The text to draw: every block that asks for something is left out (the card stands
 * in for it); while the reply still streams, an unfinished block is held back too.
 */
export function hideLocalMarkers(text: string, streaming = false): string {
  if (!/\[\[LOCAL_REQUEST\]\]/i.test(text)) return text;
  const out = text.replace(EVERY, (block: string, body: string) => (asRequest(body) ? "" : block));
  return streaming ? out.replace(OPEN_TAIL, "") : out;
}
