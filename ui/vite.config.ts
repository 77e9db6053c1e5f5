import { defineConfig, type Plugin, type UserConfig } from "vitest/config";
import preact from "@preact/preset-vite";

// Vite wraps each dynamic import in a helper that first adds <link rel=modulepreload> for the
// chunk's own imports and style sheets. Here there are none to add (one style sheet, loaded
// by the page; each lazily loaded chunk imports only from chunks already loaded when it is
// asked for), so the helper only costs its kilobyte: it is replaced by a plain call. Should Vite rename the helper, this does
// nothing and the full helper comes back.
const PRELOAD_HELPER = "\0vite/preload-helper.js";
const plainDynamicImports: Plugin = {
  name: "lumvo:plain-dynamic-imports",
  apply: "build",
  enforce: "pre",
  load(id) {
    if (id === PRELOAD_HELPER) return "export const __vitePreload = (load) => load();";
    return null;
  },
};

/**
 * Terser rather than esbuild's minifier: two compress passes over code known to be a module
 * (strict, its top level its own). Shared with bench/bare, the page measured beside this one.
 */
export const minifier = {
  minify: "terser",
  terserOptions: { module: true, ecma: 2020, compress: { passes: 2 } },
} satisfies UserConfig["build"];

// Content-hashed scripts and one style sheet under /assets/, nothing inline: the host serves
// these files from a table, and its content policy allows no inline code, only these files.
// The entry draws the overlay's first frame and then loads the page's code (src/main.tsx);
// that loads the signed-in overlay or the settings panel, each for its window only
// (src/app/page.tsx).
export default defineConfig({
  plugins: [plainDynamicImports, preact()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    ...minifier,
    rollupOptions: {
      output: { assetFileNames: "assets/index-[hash][extname]" },
    },
  },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["test/**/*.test.ts", "test/**/*.test.tsx"],
  },
});
