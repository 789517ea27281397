// The Markdown engine: GitHub-flavoured Markdown with display math and highlighted code,
// every URL filtered and the result sanitised. Bot text is untrusted; nothing it contains
// may run or load anything on its own. Loaded lazily (see ./loader).

import MarkdownIt from "markdown-it";
import type { StateBlock, StateCore, StateInline, Token } from "markdown-it";
import footnote from "markdown-it-footnote";
// @ts-expect-error -- the plugin ships without type declarations
import taskLists from "markdown-it-task-lists";
import katex from "katex";
import hljs from "highlight.js/lib/common";
import DOMPurify from "dompurify";
import "katex/dist/katex.min.css";
import { filterUrl, isMediaPath } from "../logic/urlFilter";

const escapeHtml = (s: string) =>
  s
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;");

function renderMath(source: string): string {
  try {
    return katex.renderToString(source, {
      displayMode: true,
      throwOnError: false,
      strict: "ignore",
      trust: false,
      maxExpand: 500,
      maxSize: 50,
      output: "htmlAndMathml",
    });
  } catch {
    return `<code class="cb-md-math-src">${escapeHtml(source)}</code>`;
  }
}

// "$$ … $$" as a block of its own (may span lines).
function mathBlock(
  state: StateBlock,
  startLine: number,
  endLine: number,
  silent: boolean,
): boolean {
  const start = state.bMarks[startLine] + state.tShift[startLine];
  const max = state.eMarks[startLine];
  if (state.src.slice(start, start + 2) !== "$$") return false;
  let firstLine = state.src.slice(start + 2, max);
  let lastLine = "";
  let next = startLine;
  let found = false;
  if (firstLine.trim().endsWith("$$")) {
    firstLine = firstLine.trim().slice(0, -2);
    found = true;
  }
  while (!found) {
    next++;
    if (next >= endLine) return false;
    const s = state.bMarks[next] + state.tShift[next];
    const e = state.eMarks[next];
    if (s < e && state.tShift[next] < state.blkIndent) return false;
    const line = state.src.slice(s, e);
    if (line.trim().endsWith("$$")) {
      lastLine = line.trim().slice(0, -2);
      found = true;
    }
  }
  if (silent) return true;
  state.line = next + 1;
  const token = state.push("math_block", "div", 0);
  token.block = true;
  token.content =
    (firstLine.trim() ? firstLine + "\n" : "") +
    state.getLines(startLine + 1, next, state.tShift[startLine], true) +
    (lastLine.trim() ? lastLine : "");
  token.map = [startLine, state.line];
  return true;
}

// "$$ … $$" inside a paragraph, still rendered as display math. Single "$" stays text.
function mathInline(state: StateInline, silent: boolean): boolean {
  const src = state.src;
  const pos = state.pos;
  if (src.charCodeAt(pos) !== 0x24 || src.charCodeAt(pos + 1) !== 0x24)
    return false;
  const end = src.indexOf("$$", pos + 2);
  if (end < 0 || end === pos + 2) return false;
  if (!silent) {
    const token = state.push("math_inline_display", "span", 0);
    token.content = src.slice(pos + 2, end);
  }
  state.pos = end + 2;
  return true;
}

function languageOf(info: string): string {
  const word = info.trim().split(/\s+/)[0] ?? "";
  const m = /^(?:language-)?([\w+#-]+)$/.exec(word);
  return m ? m[1] : "";
}

function highlight(code: string, lang: string): string {
  try {
    if (lang && hljs.getLanguage(lang))
      return hljs.highlight(code, { language: lang, ignoreIllegals: true })
        .value;
    if (code.length < 20000) return hljs.highlightAuto(code).value;
  } catch {
    /* fall through to plain text */
  }
  return escapeHtml(code);
}

function attr(token: Token, name: string): string {
  return String(token.attrGet(name) ?? "");
}

// Link and image rules: run after inline parsing so every link, autolink and image is seen.
function urlRules(state: StateCore): void {
  const walk = (tokens: Token[]) => {
    const stack: Token[] = [];
    for (let i = 0; i < tokens.length; i++) {
      const t = tokens[i];
      if (t.children) walk(t.children);
      if (t.type === "link_open") {
        const href = filterUrl(attr(t, "href"));
        if (!href) {
          t.tag = "span";
          t.attrs = [["class", "cb-md-badlink"]];
        } else if (href.startsWith("#")) {
          t.attrs = [["href", href]];
        } else {
          t.attrs = [
            ["href", href],
            ["target", "_blank"],
            ["rel", "noopener noreferrer nofollow"],
          ];
        }
        stack.push(t);
      } else if (t.type === "link_close") {
        const open = stack.pop();
        if (open) t.tag = open.tag;
      } else if (t.type === "image") {
        const alt = t.children
          ? t.children.map((c) => c.content).join("")
          : t.content;
        const src = filterUrl(attr(t, "src"));
        const repl = new state.Token("html_inline", "", 0);
        if (!src) {
          repl.content = escapeHtml(alt);
        } else if (isMediaPath(src)) {
          repl.content = `<span class="cb-md-media" data-media-src="${escapeHtml(src)}" data-media-alt="${escapeHtml(alt || "image")}"></span>`;
        } else {
          repl.content = `<a href="${escapeHtml(src)}" target="_blank" rel="noopener noreferrer nofollow">🖼 ${escapeHtml(alt || src)}</a>`;
        }
        tokens[i] = repl;
      }
    }
  };
  walk(state.tokens);
}

function createEngine(): InstanceType<typeof MarkdownIt> {
  const md = new MarkdownIt({
    html: false,
    linkify: true,
    typographer: false,
    breaks: false,
  });
  md.validateLink = () => true; // the URL filter decides, in urlRules
  md.use(footnote);
  md.use(taskLists, { enabled: false });
  md.block.ruler.before("fence", "math_block", mathBlock, {
    alt: ["paragraph", "reference", "blockquote", "list"],
  });
  md.inline.ruler.before("escape", "math_inline_display", mathInline);
  md.core.ruler.push("cb_urls", urlRules);

  const r = md.renderer.rules;
  r.math_block = (tokens, idx) =>
    `<div class="cb-md-math">${renderMath(tokens[idx].content)}</div>\n`;
  r.math_inline_display = (tokens, idx) =>
    `<span class="cb-md-math">${renderMath(tokens[idx].content)}</span>`;
  r.table_open = () => '<div class="cb-md-table"><table>\n';
  r.table_close = () => "</table></div>\n";
  const fence = (tokens: Token[], idx: number) => {
    const token = tokens[idx];
    const lang = languageOf(token.info ?? "");
    const label = lang || "code";
    const cls = lang
      ? ` class="hljs language-${escapeHtml(lang)}"`
      : ' class="hljs"';
    return (
      `<div class="cb-md-code"><div class="cb-md-code-bar"><span class="cb-md-code-lang">${escapeHtml(label)}</span>` +
      `<button type="button" class="cb-md-copy" aria-label="Copy code">Copy</button></div>` +
      `<pre><code${cls}>${highlight(token.content, lang)}</code></pre></div>\n`
    );
  };
  r.fence = fence;
  r.code_block = fence;
  return md;
}

let purifyReady = false;
function setupPurify(): void {
  if (purifyReady) return;
  purifyReady = true;
  DOMPurify.addHook("afterSanitizeAttributes", (node) => {
    const el = node as Element;
    if (el.tagName === "A") {
      const href = el.getAttribute("href");
      if (href !== null && !filterUrl(href)) el.removeAttribute("href");
      if (el.getAttribute("target") === "_blank")
        el.setAttribute("rel", "noopener noreferrer nofollow");
    }
    if (
      el.hasAttribute?.("data-media-src") &&
      !isMediaPath(el.getAttribute("data-media-src") ?? "")
    ) {
      el.removeAttribute("data-media-src");
    }
  });
}

const PURIFY_CONFIG = {
  USE_PROFILES: { html: true, mathMl: true, svg: true },
  ADD_ATTR: ["target"],
  FORBID_TAGS: [
    "style",
    "form",
    "img",
    "image",
    "video",
    "audio",
    "iframe",
    "object",
    "embed",
    "use",
    "foreignObject",
  ],
  FORBID_ATTR: ["srcset", "xlink:href", "action", "formaction"],
};

export function sanitize(html: string): string {
  setupPurify();
  return DOMPurify.sanitize(html, PURIFY_CONFIG) as string;
}

export interface MarkdownRenderer {
  render(text: string): string;
}

export function createRenderer(): MarkdownRenderer {
  const md = createEngine();
  // A finished text renders once; polling and live turns hit this cache.
  const cache = new Map<string, string>();
  return {
    render(text: string): string {
      const hit = cache.get(text);
      if (hit !== undefined) return hit;
      const html = sanitize(md.render(text));
      if (cache.size > 4000) cache.delete(cache.keys().next().value as string);
      cache.set(text, html);
      return html;
    },
  };
}
