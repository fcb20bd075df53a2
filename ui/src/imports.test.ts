import { describe, expect, it } from "vitest";

// No modules of the interface import one another in a circle, not even through others: in a
// circle, which module's code runs first depends on which one the page happens to import first.
const sources = import.meta.glob(["./**/*.{ts,tsx}", "!./**/*.test.{ts,tsx}"], {
  query: "?raw",
  import: "default",
  eager: true,
}) as Record<string, string>;

// import() counts too: a module loaded later still runs after the one that asked for it.
const importPattern = /(?:^\s*(?:import|export)\s+(?:type\s+)?(?:[^'"]*?\s+from\s+)?|\bimport\(\s*)["'](\.{1,2}\/[^"']*)["']/gm;

function normalize(path: string): string {
  const out: string[] = [];
  for (const part of path.split("/")) {
    if (part === "..") out.pop();
    else if (part !== ".") out.push(part);
  }
  return ["."].concat(out.slice(out[0] === "." ? 1 : 0)).join("/");
}

function resolve(from: string, specifier: string): string | undefined {
  const base = normalize(from.slice(0, from.lastIndexOf("/")) + "/" + specifier);
  return [`${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`, base].find((c) => c in sources);
}

function importGraph(): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const [file, text] of Object.entries(sources)) {
    const targets: string[] = [];
    for (const match of text.matchAll(importPattern)) {
      const target = resolve(file, match[1]);
      if (target) targets.push(target);
    }
    graph.set(file, targets);
  }
  return graph;
}

/** One circle through each group of modules that reach one another. */
function circles(graph: Map<string, string[]>): string[][] {
  const found: string[][] = [];
  const state = new Map<string, "open" | "done">();
  const path: string[] = [];
  const visit = (file: string) => {
    state.set(file, "open");
    path.push(file);
    for (const next of graph.get(file) ?? []) {
      if (state.get(next) === "open") found.push(path.slice(path.indexOf(next)));
      else if (!state.has(next)) visit(next);
    }
    path.pop();
    state.set(file, "done");
  };
  for (const file of graph.keys()) if (!state.has(file)) visit(file);
  return found;
}

describe("imports", () => {
  it("resolve the interface's own modules", () => {
    expect(importGraph().get("./api/index.ts")).toContain("./bridge/index.ts");
  });

  it("form no circle", () => {
    expect(circles(importGraph())).toEqual([]);
  });
});
