import { describe, expect, it } from "vitest";

// A control that turns the engine's own focus outline off must draw a mark of its own: a ring or
// a 2-px outline. A change of the border's colour alone is too faint to find (WCAG 2.4.7). The
// end-to-end tests check the fields as drawn; this finds the class lists that would fail them.
const sources = import.meta.glob(["./**/*.{ts,tsx}", "!./**/*.test.{ts,tsx}"], {
  query: "?raw",
  import: "default",
  eager: true,
}) as Record<string, string>;

const classList = /"[^"\n]*"|`[^`]*`/g;
const mark = /(?<![\w-])focus(?:-visible)?:(?:ring-[1-9]|outline-[1-9])/;

/** The class lists that hide the outline and show focus by some other change, but not by a mark. */
function faintFocus(text: string): string[] {
  return [...text.matchAll(classList)]
    .map((m) => m[0])
    .filter((list) => /(?<![\w-])outline-none(?![\w-])/.test(list) && /(?<![\w-])focus:/.test(list) && !mark.test(list));
}

describe("focus marks", () => {
  it("finds a class list that shows focus by its border only", () => {
    expect(faintFocus('c="border outline-none focus:border-brand-500" d="outline-none focus:border-brand-500 focus:ring-2"')).toEqual([
      '"border outline-none focus:border-brand-500"',
    ]);
    expect(faintFocus("`outline-none focus:border-x focus:outline-2` 'x' \"outline-none\"")).toEqual([]);
  });

  it.each(Object.entries(sources))("%s draws a mark wherever it hides the focus outline", (_file, text) => {
    expect(faintFocus(text)).toEqual([]);
  });
});
