import { readFileSync } from "node:fs";
import { defineConfig } from "vitest/config";

// How many boards a profile's pager holds is the program's to say: the page takes the number from the
// program's own declaration of it, so that the two never differ.
function pagerCapacity(): number {
  const header = readFileSync(new URL("../../src/domain/domain_error.hpp", import.meta.url), "utf8");
  const found = /\bpager_capacity\s*=\s*(\d+)\s*;/.exec(header);
  if (!found) throw new Error("src/domain/domain_error.hpp declares no pager_capacity");
  return Number(found[1]);
}

// The page is served by the program's loopback bridge under a content-security policy that allows
// only its own origin: no inline scripts, no data: URLs, so nothing may be inlined into the page.
// Every address is relative to the page, which the bridge serves below a path of its own.
export default defineConfig({
  base: "./",
  define: { __PAGER_CAPACITY__: JSON.stringify(pagerCapacity()) },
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
