import { defineConfig } from "vite";
import preact from "@preact/preset-vite";
import { minifier } from "../../vite.config";

// Built exactly like the page, for the size comparison.
export default defineConfig({
  plugins: [preact()],
  base: "/",
  build: {
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    ...minifier,
  },
});
