// The entry script installs only the session rows of the operation table; the
// rest arrives with the workspace chunk. Any operation the page can call before
// that chunk has loaded must therefore be among the session rows, else its
// method would be missing at run time. This walks the modules the page loads
// before the workspace (the entry's static imports and its lazy sign-in and
// download chunks) and checks every operation they call.
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { OPERATIONS } from "./generated/contract";
import { SESSION_OPERATIONS } from "./sessionOperations";
import type { OperationSpec } from "./catalogue";

const uiRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const WORKSPACE = path.join(uiRoot, "shell/Workspace.tsx");

function resolveImport(from: string, spec: string): string | null {
  if (!spec.startsWith(".")) return null;
  const base = path.resolve(path.dirname(from), spec);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, path.join(base, "index.ts"), path.join(base, "index.tsx")]) {
    if (/\.tsx?$/.test(candidate) && existsSync(candidate)) return candidate;
  }
  return null;
}

/** The modules reachable from the entry without passing through the workspace. */
function preWorkspaceModules(): Map<string, string> {
  const seen = new Map<string, string>();
  const queue = [path.join(uiRoot, "main.tsx")];
  while (queue.length > 0) {
    const file = queue.shift()!;
    if (seen.has(file) || file === WORKSPACE) continue;
    const source = readFileSync(file, "utf8");
    seen.set(file, source);
    // Type-only imports load nothing.
    const specs = [
      ...source.matchAll(/^\s*import\s+(?!type\s)(?:[^"';]*?\bfrom\s*)?["']([^"']+)["']/gm),
      ...source.matchAll(/^\s*export\s+(?!type\s)[^"';]*?\bfrom\s*["']([^"']+)["']/gm),
      ...source.matchAll(/\bimport\(\s*["']([^"']+)["']\s*\)/g),
    ].map((m) => m[1]);
    for (const spec of specs) {
      const target = resolveImport(file, spec);
      if (target) queue.push(target);
    }
  }
  return seen;
}

const table = OPERATIONS as Record<string, OperationSpec>;
const uniform = new Set(Object.keys(table).filter((name) => !table[name].custom));

function operationsCalled(modules: Map<string, string>): Map<string, string[]> {
  const calls = new Map<string, string[]>();
  for (const [file, source] of modules) {
    for (const m of source.matchAll(/\.\s*(\w+)\s*(?:<[^>()]*>)?\s*\(/g)) {
      if (!uniform.has(m[1])) continue;
      const where = calls.get(m[1]) ?? [];
      where.push(path.relative(uiRoot, file));
      calls.set(m[1], where);
    }
  }
  return calls;
}

describe("operations installed with the entry script", () => {
  const modules = preWorkspaceModules();
  const called = operationsCalled(modules);

  it("walks the pre-workspace modules and stops at the workspace", () => {
    const names = [...modules.keys()].map((f) => path.relative(uiRoot, f));
    expect(names).toEqual(expect.arrayContaining(["core/session/SessionRoot.tsx", "core/session/bootstrap.ts", "core/gates/DesktopSignIn.tsx"]));
    expect(names).not.toContain("shell/Workspace.tsx");
    expect(names).not.toContain("core/api/operations.ts");
    // The scan sees the bootstrap's calls.
    expect([...called.keys()]).toEqual(expect.arrayContaining(["bootstrap", "botDetail", "updateMe"]));
  });

  it("covers every operation called before the workspace loads", () => {
    const missing = [...called].filter(([name]) => !(name in SESSION_OPERATIONS)).map(([name, where]) => `${name} (${where.join(", ")})`);
    expect(missing).toEqual([]);
  });

  it("copies each row exactly from the generated table", () => {
    for (const [name, spec] of Object.entries(SESSION_OPERATIONS)) expect(spec, name).toEqual(table[name]);
  });
});
