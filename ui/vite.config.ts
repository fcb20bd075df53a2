/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The built page is served from app://main/ under a strict content security policy:
// everything must come from files (no inline script or style, no data: URLs, no CDN).
export default defineConfig({
  base: "/",
  plugins: [react(), tailwindcss()],
  // The Spanish court names are read from the program's assets, which embed the same table.
  server: { fs: { allow: [".", "../assets/court_names_es.json"] } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
  },
  test: {
    environment: "jsdom",
    globals: false,
    setupFiles: ["./src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    // Style sheets are left out of the tests, but their text is read where a test asks for it.
    css: { include: [/\.css\?raw$/] },
    // Dates are checked against fixed texts: run every test in one time zone.
    env: { TZ: "UTC" },
    // Limits for a slow or loaded machine (two cores, other builds running): tests wait for
    // conditions, never for wall time, so these only bound a test that hangs. Each stays
    // above the waiting helpers' own limit (src/test/setup.ts) so their clearer error wins.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
