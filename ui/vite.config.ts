import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL(".", import.meta.url));

export default defineConfig({
  root,
  base: "/",
  plugins: [react()],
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
