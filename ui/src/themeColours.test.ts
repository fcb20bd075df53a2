import { describe, expect, it } from "vitest";
import palette from "tailwindcss/theme.css?raw";
import own from "./index.css?raw";

// A colour class whose colour the theme does not define produces no rule at all: the text or
// border silently keeps whatever colour it inherits.
const sources = import.meta.glob(["./**/*.{ts,tsx}", "!./**/*.test.{ts,tsx}"], {
  query: "?raw",
  import: "default",
  eager: true,
}) as Record<string, string>;

const defined = new Set([...(palette + own).matchAll(/--color-([a-z]+(?:-\d+)?)\s*:/g)].map((m) => m[1]));
const utilities = "text|bg|border(?:-[trblxyse])?|ring|ring-offset|outline|fill|stroke|from|via|to|divide|decoration|accent|caret|placeholder|shadow";
const colourClass = new RegExp(`(?<![\\w-])(?:${utilities})-([a-z]+-\\d{2,3})(?:/\\d+)?(?![\\w-])`, "g");

function undefinedColours(text: string): string[] {
  return [...text.matchAll(colourClass)].map((m) => m[1]).filter((colour) => !defined.has(colour));
}

describe("colour classes", () => {
  it("finds the theme's colours and the classes that use them", () => {
    expect(defined).toContain("brand-700");
    expect(defined).toContain("slate-500");
    expect(undefinedColours('className="text-brand-650 hover:bg-slate-100 ring-sky-120/50"')).toEqual([
      "brand-650",
      "sky-120",
    ]);
  });

  it.each(Object.entries(sources))("%s uses only colours the theme defines", (_file, text) => {
    expect(undefinedColours(text)).toEqual([]);
  });
});
