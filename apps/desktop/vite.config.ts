import { defineConfig } from "vitest/config";

// The page is served by the program's loopback bridge under a content-security policy that allows
// only its own origin: no inline scripts, no data: URLs, so nothing may be inlined into the page.
// Every address is relative to the page, which the bridge serves below a path of its own.
export default defineConfig({
  base: "./",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
    reportCompressedSize: false,
  },
  test: {
    include: ["src/**/*.test.ts"],
    environment: "node",
  },
});
