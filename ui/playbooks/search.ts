// Scored search over the playbook catalogue: words and two-character CJK pieces,
// common words dropped; a match in the desk's name fields counts more than one in
// its longer texts, and featured and ready desks come first among equals.
import { PLAYBOOKS, type Playbook } from "./catalogue";

const STOP = new Set([
  "a", "an", "and", "are", "as", "at", "be", "by", "can", "do", "for", "from", "get", "have", "help",
  "how", "i", "in", "is", "it", "me", "my", "need", "of", "on", "or", "please", "so", "that", "the",
  "to", "want", "with", "you", "your",
  "的", "了", "和", "在", "我", "我们", "要", "想", "帮", "帮我", "一个", "怎么", "如何",
]);

const CJK = /[\u3040-\u30FF\u3400-\u4DBF\u4E00-\u9FFF]/u;

export function tokenize(query: string): string[] {
  const out: string[] = [];
  for (const word of query.toLowerCase().split(/[^\p{L}\p{N}]+/u)) {
    if (!word) continue;
    if (CJK.test(word)) {
      const chars = Array.from(word);
      for (let i = 0; i + 1 < chars.length; i++) {
        const piece = chars[i] + chars[i + 1];
        if (!STOP.has(piece)) out.push(piece);
      }
    } else if (Array.from(word).length > 1 && !STOP.has(word)) {
      out.push(word);
    }
  }
  return out;
}

export interface SearchHit {
  playbook: Playbook;
  score: number;
  /** The distinct tokens that matched. */
  matched: string[];
}

function primaryText(p: Playbook): string {
  return [p.title, p.titleZh, p.botName, p.botNameZh, p.botRole, p.botRoleZh, p.pillar, p.purpose]
    .join(" ")
    .toLowerCase();
}

function secondaryText(p: Playbook): string {
  return [
    p.summary,
    p.summaryZh,
    p.skillName,
    p.skillNameZh,
    p.skillInstructions,
    p.starterPrompt,
    p.starterPromptZh,
    p.connectors.join(" "),
    p.tools.join(" "),
  ]
    .join(" ")
    .toLowerCase();
}

// The built-in desks' texts, lower-cased once.
const BUILT_IN_TEXTS = new Map(PLAYBOOKS.map((p) => [p, { primary: primaryText(p), secondary: secondaryText(p) }]));

function textsOf(p: Playbook) {
  return BUILT_IN_TEXTS.get(p) ?? { primary: primaryText(p), secondary: secondaryText(p) };
}

export function searchPlaybooks(
  query: string,
  opts: { limit?: number; within?: readonly Playbook[] } = {},
): SearchHit[] {
  const tokens = tokenize(query);
  if (tokens.length === 0) return [];
  const hits: SearchHit[] = [];
  for (const p of opts.within ?? PLAYBOOKS) {
    if (p.status === "wont_do") continue;
    const { primary, secondary } = textsOf(p);
    let score = 0;
    const matched = new Set<string>();
    for (const tok of tokens) {
      if (primary.includes(tok)) score += 3;
      else if (secondary.includes(tok)) score += 1;
      else continue;
      matched.add(tok);
    }
    if (score <= 0) continue;
    if (p.featured) score += 1;
    if (p.status === "ready") score += 1;
    hits.push({ playbook: p, score, matched: [...matched] });
  }
  hits.sort((a, b) => b.score - a.score || a.playbook.id.localeCompare(b.playbook.id));
  return hits.slice(0, Math.max(1, opts.limit ?? 3));
}
