#!/usr/bin/env node
// Prints the Brotli size of every script of the built app, the entry script
// (with the scripts it imports statically) against its budget, each panel's
// chunk, and the initial load (index.html plus the scripts and style sheets it
// pulls in before any lazy import). Run after `npm run build`; pass another dist
// folder as the first argument. Exit code 0 always: this reports, it does not judge.
import { readFileSync, readdirSync, statSync } from "node:fs";
import path from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const dist = path.resolve(process.argv[2] ?? "ui/dist");
const GOAL_KB = 110;
const ENTRY_BUDGET_KB = 72;
// Panel names, from the panel registry's list of kinds.
const panelKinds = (() => {
  try {
    const src = readFileSync(path.resolve("ui/shell/panels.ts"), "utf8");
    const union = /export type PanelKind\s*=([^;]+);/.exec(src)?.[1] ?? "";
    return [...union.matchAll(/"(\w+)"/g)].map((m) => m[1]);
  } catch {
    return [];
  }
})();

const brotli = (buf) =>
  brotliCompressSync(buf, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: buf.length },
  }).length;
const kb = (n) => (n / 1024).toFixed(1) + " KB";

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    return statSync(full).isDirectory() ? files(full) : [full];
  });
}

const all = files(dist);
const scripts = all.filter((f) => f.endsWith(".js"));
if (scripts.length === 0) {
  console.error(`no scripts under ${dist}; run npm run build first`);
  process.exit(1);
}

const sizes = new Map();
for (const f of all) {
  const raw = readFileSync(f);
  sizes.set(f, { raw: raw.length, br: brotli(raw) });
}

// The initial load: index.html, its module script and style sheets, and their static imports.
const html = readFileSync(path.join(dist, "index.html"), "utf8");
const initial = new Set([path.join(dist, "index.html")]);
const queue = [];
for (const m of html.matchAll(/(?:src|href)="\/?([^"]+\.(?:js|css))"/g)) queue.push(path.join(dist, m[1]));
while (queue.length > 0) {
  const f = queue.shift();
  if (initial.has(f) || !sizes.has(f)) continue;
  initial.add(f);
  if (!f.endsWith(".js")) continue;
  const code = readFileSync(f, "utf8");
  // Static imports only: `import … from "./x.js"` and bare `import "./x.js"`, not import().
  for (const m of code.matchAll(/(?:^|[;\n}])\s*import\s*(?:[^"'()]*?from\s*)?["']\.\/([^"']+\.(?:js|css))["']/g)) {
    queue.push(path.join(path.dirname(f), m[1]));
  }
}

const rows = scripts
  .map((f) => ({ name: path.relative(dist, f), ...sizes.get(f), initial: initial.has(f) }))
  .sort((a, b) => b.br - a.br);
console.log("script".padEnd(48), "raw".padStart(10), "brotli".padStart(10), " initial");
for (const r of rows) {
  console.log(r.name.padEnd(48), kb(r.raw).padStart(10), kb(r.br).padStart(10), r.initial ? " yes" : "");
}
const largest = rows[0];
let initialBr = 0;
let initialRaw = 0;
for (const f of initial) {
  initialBr += sizes.get(f).br;
  initialRaw += sizes.get(f).raw;
}
console.log("");
console.log(`largest script: ${largest.name} ${kb(largest.br)} brotli (goal ≤ ${GOAL_KB} KB: ${largest.br <= GOAL_KB * 1024 ? "met" : "missed"})`);
console.log(`initial load: ${initial.size} files, ${kb(initialRaw)} raw, ${kb(initialBr)} brotli`);

const entryScripts = [...initial].filter((f) => f.endsWith(".js"));
const entryBr = entryScripts.reduce((n, f) => n + sizes.get(f).br, 0);
console.log(
  `entry script: ${kb(entryBr)} brotli with ${entryScripts.length - 1} statically imported chunk(s) (budget ≤ ${ENTRY_BUDGET_KB} KB: ${entryBr <= ENTRY_BUDGET_KB * 1024 ? "met" : "missed"})`,
);
const panels = rows.filter((r) => panelKinds.some((k) => path.basename(r.name).startsWith(`${k}-`)));
if (panels.length === 0) console.log("panel chunks: none registered");
for (const r of panels) console.log(`panel chunk: ${r.name} ${kb(r.br)} brotli`);
