// The main script holds what the window needs up to home; the editor, the PDF viewer, research,
// reports, the settings, the first run's setup, the recovery screen (with the form rules and
// their library) and the message table of the language not started in are reached only through
// import(), so the build puts them in chunks of their own that load when first opened. One static import (a barrel's `export *` included) from the
// main script's graph would pull a part back in: this walks the graph the way the build does,
// from the sources, without building.

import { describe, expect, it } from "vitest";

// Every source file of the interface by its path below src/ ("app/AppShell.tsx"), as text.
const sources: Record<string, string> = Object.fromEntries(
  Object.entries(
    import.meta.glob<string>(["../**/*.ts", "../**/*.tsx", "../i18n/*.json", "!../**/*.test.ts", "!../**/*.test.tsx"], {
      query: "?raw",
      import: "default",
      eager: true,
    }),
  ).map(([file, text]) => [file.replace(/^\.\.\//, "").replace(/^\.\//, "app/"), text]),
);
const entry = "main.tsx";

// `import type` and `export type` leave nothing behind; every other import or re-export stays
// (with verbatimModuleSyntax even one that names only types keeps the module).
const staticImport = /^\s*(?:import|export)(?!\s+type\b)\s*(?:[\w*{}\s,$]+?\s*from\s*)?["']([^"']+)["']/gm;
const dynamicImport = /\bimport\(\s*["']([^"']+)["']\s*\)/g;

/** "a/b/../c" -> "a/c". */
function normalise(path: string): string {
  const parts: string[] = [];
  for (const part of path.split("/")) {
    if (part === "..") parts.pop();
    else if (part !== "." && part !== "") parts.push(part);
  }
  return parts.join("/");
}

function resolve(from: string, specifier: string): string | null {
  // An asset's address (`?url`) loads nothing.
  if (specifier.endsWith("?url")) return null;
  if (!specifier.startsWith(".")) return `npm:${specifier.split("/").slice(0, specifier.startsWith("@") ? 2 : 1).join("/")}`;
  const base = normalise(`${from.slice(0, from.lastIndexOf("/") + 1)}${specifier}`);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`]) {
    if (candidate in sources) return candidate;
  }
  return null;
}

function edges(file: string, pattern: RegExp): string[] {
  const text = sources[file];
  if (text === undefined) return [];
  return [...text.matchAll(pattern)].map((m) => resolve(file, m[1])).filter((f): f is string => f !== null);
}

/** Every module reached from the entry by static imports, and by static or dynamic ones. */
function graph() {
  const walk = (dynamicToo: boolean) => {
    const seen = new Set<string>([entry]);
    const queue = [entry];
    while (queue.length > 0) {
      const file = queue.pop()!;
      const next = [...edges(file, staticImport), ...(dynamicToo ? edges(file, dynamicImport) : [])];
      for (const target of next) {
        if (!seen.has(target)) {
          seen.add(target);
          queue.push(target);
        }
      }
    }
    return seen;
  };
  return { main: walk(false), all: walk(true) };
}


// What loads when first opened: the document editor (and its library), the PDF viewer (and
// pdf.js), the research search and tab, and the billing report.
const loadedWhenOpened = [
  "npm:@tiptap/core",
  "npm:@tiptap/react",
  "npm:pdfjs-dist",
  "documents/DocumentsTab.tsx",
  "documents/DocumentEditor.tsx",
  "documents/editor/useFieldEditor.ts",
  "documents/editor/extensions.ts",
  "templates/TemplateEditor.tsx",
  "attachments/AttachmentsTab.tsx",
  "attachments/PdfViewer.tsx",
  "attachments/pdfjs.ts",
  "research/ResearchSearch.tsx",
  "research/ResearchTab.tsx",
  "reports/ReportsScreen.tsx",
  "settings/SettingsScreen.tsx",
  "setup/SetupWizard.tsx",
  "setup/RecoveryScreen.tsx",
  "kit/schemas.ts",
  "npm:zod",
  "i18n/en.json",
];

describe("the main script", () => {
  const { main, all } = graph();

  it("reaches the frame, the unlock screen and home", () => {
    for (const needed of ["app/AppShell.tsx", "setup/UnlockScreen.tsx", "archives/HomeScreen.tsx", "npm:react-dom", "i18n/es.json"]) {
      expect([...main]).toContain(needed);
    }
  });

  it("holds none of the parts that load when first opened, and each of them is still reached by import()", () => {
    const inMain = [...main];
    const reached = [...all];
    expect(loadedWhenOpened.filter((part) => inMain.includes(part))).toEqual([]);
    expect(loadedWhenOpened.filter((part) => !reached.includes(part))).toEqual([]);
  });
});
