// In-memory search, period filters and locale sorting of the list screens.

/** Accent- and case-insensitive form of a text: Peña → pena, ÉXITO → exito. */
export function foldText(text: string): string {
  return text.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase();
}

const WHITE_SPACE = /[\t\n\v\f\r \u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]+/;

/**
 * True when every word of the query occurs somewhere in the present fields, ignoring accents
 * and case; a blank query matches everything.
 */
export function matchesQuery(query: string, ...fields: (string | null | undefined)[]): boolean {
  const words = foldText(query).split(WHITE_SPACE).filter((w) => w !== "");
  if (words.length === 0) return true;
  const haystack = foldText(fields.filter((f): f is string => typeof f === "string" && f !== "").join("\n"));
  return words.every((word) => haystack.includes(word));
}

export const listPeriods = ["any", "7d", "30d", "year"] as const;
export type ListPeriod = (typeof listPeriods)[number];

const DAY_MS = 86_400_000;

/** Whether a stored time falls in a period counted back from now; unreadable times only pass "any". */
export function inPeriod(time: string | null | undefined, period: ListPeriod, now: Date = new Date()): boolean {
  if (period === "any") return true;
  if (!time) return false;
  const at = Date.parse(time);
  if (Number.isNaN(at)) return false;
  switch (period) {
    case "year":
      return new Date(at).getFullYear() === now.getFullYear();
    case "7d":
      return now.getTime() - at <= 7 * DAY_MS;
    case "30d":
      return now.getTime() - at <= 30 * DAY_MS;
  }
}

/**
 * A sorted copy: numbers by value, texts by the locale's collation ignoring case and accents,
 * digit runs compared as numbers. Stable in both directions.
 */
export function sortByKey<T>(
  items: readonly T[],
  key: (item: T) => number | string,
  descending = false,
  locale = "es",
): T[] {
  const collator = new Intl.Collator(locale, { sensitivity: "base", numeric: true });
  const sign = descending ? -1 : 1;
  return [...items].sort((x, y) => {
    const a = key(x);
    const b = key(y);
    const order = typeof a === "number" && typeof b === "number" ? a - b : collator.compare(String(a), String(b));
    return order === 0 ? 0 : sign * order;
  });
}
