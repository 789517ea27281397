// Builds the search.benchmark for Node and runs it: node bench/skills/run.mjs
import { build } from "vite";
import { mkdtempSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { tmpdir } from "node:os";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const out = mkdtempSync(join(tmpdir(), "cb-playbook-bench-"));
try {
  await build({
    configFile: false,
    logLevel: "warn",
    build: {
      ssr: join(here, "search.bench.ts"),
      outDir: out,
      emptyOutDir: true,
      target: "node20",
      minify: false,
    },
  });
  const mod = await import(pathToFileURL(join(out, "search.bench.js")).href);
  await mod.run();
} finally {
  rmSync(out, { recursive: true, force: true });
}
