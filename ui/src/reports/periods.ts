// The period of the reports screen: presets and custom days turned into two local-time
// instants, the first included and the first after; and the texts made from them.

import type { Figure } from "../api/types";
import { figureText, formatMoney } from "../format";

export const presets = ["this_month", "last_month", "this_year", "last_year", "custom"] as const;
export type Preset = (typeof presets)[number];

export interface Period {
  from: Date;
  to: Date;
}

/** The period of a preset at `now`, at local midnights; "custom" and anything else give none. */
export function presetPeriod(preset: string, now: Date): Period | null {
  const y = now.getFullYear();
  const m = now.getMonth();
  switch (preset) {
    case "this_month":
      return { from: new Date(y, m, 1), to: new Date(y, m + 1, 1) };
    case "last_month":
      return { from: new Date(y, m - 1, 1), to: new Date(y, m, 1) };
    case "this_year":
      return { from: new Date(y, 0, 1), to: new Date(y + 1, 0, 1) };
    case "last_year":
      return { from: new Date(y - 1, 0, 1), to: new Date(y, 0, 1) };
    default:
      return null;
  }
}

/** "YYYY-MM-DD" as local midnight of that day (out-of-range parts roll over); else none. */
export function parseDay(text: string): Date | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!match) return null;
  return new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]));
}

/** The local date as "YYYY-MM-DD". */
export function formatDay(date: Date): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

/** From the first day's midnight to the midnight after the last day; none when unreadable or reversed. */
export function customPeriod(fromText: string, toText: string): Period | null {
  const from = parseDay(fromText);
  const last = parseDay(toText);
  if (!from || !last || last.getTime() < from.getTime()) return null;
  return { from, to: new Date(last.getFullYear(), last.getMonth(), last.getDate() + 1) };
}

/**
 * Each currency's amount, in the object's order, joined with " + "; none gives zero dollars. An
 * amount that is no number (damaged, overflow) shows its mark.
 */
export function formatAmounts(amounts: Record<string, Figure>, language: string): string {
  const entries = Object.entries(amounts);
  if (entries.length === 0) return formatMoney(0, "USD", language);
  return entries
    .map(([currency, cents]) => figureText(cents, language, (n) => formatMoney(n, currency, language)))
    .join(" + ");
}
