import { defineConfig } from "vite";

// Served by the program under /client; everything the page loads comes from that origin.
export default defineConfig({
  base: "/client/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // No inline data: URLs: the page's policy allows files of its own origin only.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    include: ["src/**/*.test.ts"],
    environment: "node",
  },
});
