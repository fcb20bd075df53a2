// The main script holds what the window needs up to home; the editor, the PDF viewer, research
// and reports are reached only through import(), so the build puts them in chunks of their own
// that load when first opened. One static import (a barrel's `export *` included) from the
// main script's graph would pull a part back in: this walks the graph the way the build does,
// from the sources, without building.

import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";

const src = path.resolve(__dirname, "..");
const entry = path.join(src, "main.tsx");

// `import type` and `export type` leave nothing behind; every other import or re-export stays
// (with verbatimModuleSyntax even one that names only types keeps the module).
const staticImport = /^\s*(?:import|export)(?!\s+type\b)\s*(?:[\w*{}\s,$]+?\s*from\s*)?["']([^"']+)["']/gm;
const dynamicImport = /\bimport\(\s*["']([^"']+)["']\s*\)/g;

function resolve(from: string, specifier: string): string | null {
  // An asset's address (`?url`) loads nothing.
  if (specifier.endsWith("?url")) return null;
  if (!specifier.startsWith(".")) return `npm:${specifier.split("/").slice(0, specifier.startsWith("@") ? 2 : 1).join("/")}`;
  const base = path.resolve(path.dirname(from), specifier.replace(/\?.*$/, ""));
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, path.join(base, "index.ts"), path.join(base, "index.tsx")]) {
    if (fs.existsSync(candidate) && fs.statSync(candidate).isFile()) return candidate;
  }
  return null;
}

function edges(file: string, pattern: RegExp): string[] {
  if (file.startsWith("npm:") || !/\.tsx?$/.test(file)) return [];
  const text = fs.readFileSync(file, "utf8");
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

const name = (file: string) => (file.startsWith("npm:") ? file : path.relative(src, file));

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
];

describe("the main script", () => {
  const { main, all } = graph();

  it("reaches the frame, the unlock screen and home", () => {
    for (const needed of ["app/AppShell.tsx", "setup/UnlockScreen.tsx", "archives/HomeScreen.tsx", "npm:react-dom"]) {
      expect([...main].map(name)).toContain(needed);
    }
  });

  it("holds none of the parts that load when first opened, and each of them is still reached by import()", () => {
    const inMain = [...main].map(name);
    const reached = [...all].map(name);
    expect(loadedWhenOpened.filter((part) => inMain.includes(part))).toEqual([]);
    expect(loadedWhenOpened.filter((part) => !reached.includes(part))).toEqual([]);
  });
});
