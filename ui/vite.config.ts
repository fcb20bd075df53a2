/// <reference types="vitest/config" />
import { availableParallelism } from "node:os";
import { defineConfig } from "vite";
import { configDefaults } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// Test files that need a process of their own: they change the process's time zone, or read
// the timing marks Node.js keeps per process (a file's page context has none of its own).
const ownProcess = [
  "src/archives/cases.test.tsx",
  "src/archives/dates.test.ts",
  "src/reports/periods.test.ts",
  "src/attachments/PdfViewer.test.tsx",
];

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
    // Style sheets are left out of the tests, but their text is read where a test asks for it.
    css: { include: [/\.css\?raw$/] },
    // Dates are checked against fixed texts: run every test in one time zone.
    env: { TZ: "UTC" },
    // Limits for a slow or loaded machine (two cores, other builds running): tests wait for
    // conditions, never for wall time, so these only bound a test that hangs. Each stays
    // above the waiting helpers' own limit (src/test/setup.ts) so their clearer error wins.
    testTimeout: 30_000,
    hookTimeout: 30_000,
    // Each file still gets a page and modules of its own, but in a context of a process that
    // runs file after file: a fresh process per file would load the page library and the test
    // tools again each time, most of the run on a machine with few processors. Never fewer than
    // two processes: given one, Vitest hands such a process every file at once, and a module one
    // file imported is then the one another file mocks (its mock not taken).
    maxWorkers: Math.max(2, availableParallelism() - 1),
    projects: [
      {
        extends: true,
        test: {
          name: "page",
          pool: "vmForks",
          include: ["src/**/*.test.{ts,tsx}"],
          exclude: [...configDefaults.exclude, ...ownProcess],
        },
      },
      { extends: true, test: { name: "process", pool: "forks", include: ownProcess } },
    ],
  },
});
