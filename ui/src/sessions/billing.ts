// The interface's own arithmetic of billing: the price of one line, the share of a billable
// total among several types of work, the reading of minute boxes, the totals of a list of
// sessions and the change log of a correction. The backend alone turns a duration into billed
// minutes; these helpers only price minutes already known, to show and to suggest amounts.

import type { Figure } from "../api/types";
import { addFigures, figureText, formatMinutes, formatMoney } from "../format";
import { isEnglish } from "../i18n/lang";
import type { Pricing, Session, SessionLine, SessionSnapshot } from "./types";

/**
 * The price of a line: a flat type costs its rate whatever the minutes; an hourly one its rate
 * per hour applied to the minutes (negative counted as 0), rounded half up to the cent.
 */
export function linePrice(pricing: Pricing | string, rateCents: number, minutes: number): number {
  if (pricing === "flat") return rateCents;
  return Math.floor((rateCents * Math.max(0, minutes) + 30) / 60);
}

/**
 * Shares a billable total among `count` types in whole increments, as evenly as possible: the
 * first types take one increment more while increments are left over, and the first type also
 * takes the minutes that do not make a whole increment.
 */
export function splitBilledMinutes(total: number, increment: number, count: number): number[] {
  if (count <= 0) return [];
  const step = Math.max(1, increment);
  const minutes = Math.max(0, total);
  const units = Math.floor(minutes / step);
  const base = Math.floor(units / count);
  const extra = units % count;
  const shares = Array.from({ length: count }, (_, k) => (k < extra ? base + 1 : base) * step);
  shares[0] += minutes % step;
  return shares;
}

/** The minutes of a close dialog's box: a whole number of one to six digits, else none. */
export function minutesOfText(text: string): number | null {
  return /^[0-9]{1,6}$/.test(text) ? Number(text) : null;
}

/** Only the digits of a typed text. */
export function digitsOnly(text: string): string {
  return text.replace(/[^0-9]/g, "");
}

/** The plus / minus step of billed minutes: the billing increment, never below one minute. */
export function minuteStep(increment: number | undefined): number {
  return Math.max(1, increment ?? 6);
}

/** The minutes text after one step down (negative) or up, never below zero. */
export function stepMinutesText(text: string, step: number): string {
  const value = text === "" ? 0 : Number(text);
  return String(Math.max(0, value + step));
}

/** Cents written for an amount box: whole units, a point and exactly two decimals. */
export function centsText(cents: Figure): string {
  // A figure that is no number gives an empty box: the amount has to be typed anew.
  if (typeof cents !== "number") return "";
  const sign = cents < 0 ? "-" : "";
  const abs = Math.abs(cents);
  return `${sign}${Math.floor(abs / 100)}.${String(abs % 100).padStart(2, "0")}`;
}

/** The currency of a stored session ("USD" when it has none). */
export function sessionCurrency(session: { currency: string | null }): string {
  return session.currency ?? "USD";
}

/**
 * Totals of the closed sessions' amounts per currency, in the order each currency first occurs,
 * added exactly: a damaged amount makes its total damaged, a sum beyond exact whole numbers is an
 * overflow (addFigures), never a rounded or wrapped number.
 */
export function totalsByCurrency(sessions: readonly Session[]): { currency: string; cents: Figure }[] {
  const amounts = new Map<string, Figure[]>();
  for (const session of sessions) {
    if (session.closed_at === null) continue;
    const currency = sessionCurrency(session);
    const list = amounts.get(currency) ?? [];
    list.push(session.amount_cents ?? 0);
    amounts.set(currency, list);
  }
  return [...amounts].map(([currency, list]) => ({ currency, cents: addFigures(list) }));
}

/** The type name of a line or snapshot in the language; "—" when absent. */
export function typeNameIn(
  record: { revision_type_name_es?: string | null; revision_type_name_en?: string | null } | null,
  language: string,
): string {
  const name = isEnglish(language) ? record?.revision_type_name_en : record?.revision_type_name_es;
  return name ?? "—";
}

/** One line of a change log: what changed, from what, to what. */
export interface ChangeEntry {
  /** A message key, or for a line's own price the text "· " and the line's type name. */
  label: string;
  /** True when `label` is a message key. */
  labelIsKey: boolean;
  from: string;
  to: string;
}

function snapshotLines(snapshot: SessionSnapshot): SessionLine[] {
  return Array.isArray(snapshot.lines) ? snapshot.lines : [];
}

/** The changes of one correction, from its before and after snapshots (an unreadable one counts as empty). */
export function changeEntries(
  before: SessionSnapshot | null,
  after: SessionSnapshot | null,
  currency: string,
  language: string,
): ChangeEntry[] {
  const old = before ?? {};
  const now = after ?? {};
  const entries: ChangeEntry[] = [];
  const add = (label: string, from: string, to: string) => {
    if (from !== to) entries.push({ label, labelIsKey: true, from, to });
  };
  add("sessionEdit.type", typeNameIn(old, language), typeNameIn(now, language));
  add("sessionEdit.time", formatMinutes(old.billed_minutes ?? 0), formatMinutes(now.billed_minutes ?? 0));
  add("sessionEdit.summary", old.summary ?? "—", now.summary ?? "—");
  const oldAmount = old.amount_cents ?? 0;
  const newAmount = now.amount_cents ?? 0;
  if (oldAmount !== newAmount) {
    const money = (cents: Figure) => figureText(cents, language, (n) => formatMoney(n, currency, language));
    entries.push({ label: "sessionEdit.amount", labelIsKey: true, from: money(oldAmount), to: money(newAmount) });
    const oldLines = snapshotLines(old);
    const newLines = snapshotLines(now);
    const sameTypes =
      oldLines.length === newLines.length &&
      oldLines.every((line, i) => line.revision_type_id === newLines[i].revision_type_id);
    if (sameTypes && newLines.length > 1) {
      newLines.forEach((line, i) => {
        if (line.amount_cents !== oldLines[i].amount_cents) {
          entries.push({
            label: `· ${typeNameIn(line, language)}`,
            labelIsKey: false,
            from: money(oldLines[i].amount_cents),
            to: money(line.amount_cents),
          });
        }
      });
    }
  }
  return entries;
}
