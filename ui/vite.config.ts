import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL(".", import.meta.url));
// The one place the version is written: package.json.
const version = (
  JSON.parse(readFileSync(new URL("../package.json", import.meta.url), "utf8")) as { version: string }
).version;

export default defineConfig({
  root,
  base: "/",
  plugins: [react()],
  define: { __MORVEX_VERSION__: JSON.stringify(version) },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    target: "es2022",
    rolldownOptions: {
      output: {
        // Math and code highlighting load with the Markdown engine but as their own
        // files, so no single script grows past the size goal (scripts/ui-size.mjs).
        codeSplitting: {
          groups: [
            { name: "katex", test: /node_modules[\\/]katex/ },
            { name: "highlight", test: /node_modules[\\/]highlight\.js/ },
          ],
        },
      },
    },
  },
});
