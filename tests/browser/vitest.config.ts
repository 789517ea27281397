import { defineConfig } from "vitest/config";
import { fileURLToPath } from "node:url";

export default defineConfig({
  root: fileURLToPath(new URL(".", import.meta.url)),
  test: {
    include: ["**/*.e2e.ts"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // The page answers a real service on a busy machine: a second is too short a wait
    // for what the user would see a moment later.
    expect: { poll: { timeout: 10_000 } },
    fileParallelism: false,
    passWithNoTests: false,
  },
});
