// Pure formatting and parsing helpers. Unit texts and numbers written here are the same in
// both languages ("." as decimal point); only money and dates follow the locale.

import type { Figure } from "../api/types";
import { isEnglish } from "../i18n/lang";

/** "en-US" for English, "es-PR" for every other language. */
export function localeTag(language: string): "en-US" | "es-PR" {
  return isEnglish(language) ? "en-US" : "es-PR";
}

// Rounds to `decimals` places, halves up, and writes exactly that many decimals.
function fixed(value: number, decimals: number): string {
  const scale = 10 ** decimals;
  return (Math.round(value * scale) / scale).toFixed(decimals);
}

const KIB = 1024;
const MIB = 1024 * 1024;
const GIB = 1024 * 1024 * 1024;

/** A byte count in binary multiples: "1023 B", "2 KB", "1.3 MB", "1.13 GB". */
export function formatBytes(bytes: number): string {
  if (bytes < KIB) return `${bytes} B`;
  if (bytes < MIB) return `${fixed(bytes / KIB, 0)} KB`;
  if (bytes < GIB) return `${fixed(bytes / MIB, 1)} MB`;
  return `${fixed(bytes / GIB, 2)} GB`;
}

// Formatters are made once per locale and kind and kept: making one loads the locale's data, and
// a list of a thousand rows would otherwise make (and leave for the collector) two thousand.
// Only two locales exist, and currencies are three-letter codes, so the kept set stays small.
const formatters = new Map<string, Intl.NumberFormat | DateFormatter>();
const MAX_FORMATTERS = 64;

function kept<T extends Intl.NumberFormat | DateFormatter>(key: string, make: () => T): T {
  let formatter = formatters.get(key) as T | undefined;
  if (formatter === undefined) {
    formatter = make(); // may throw (an unknown currency): nothing is kept then
    if (formatters.size >= MAX_FORMATTERS) formatters.clear();
    formatters.set(key, formatter);
  }
  return formatter;
}

/** Writes dates and times as the language does, with plain spaces only (see `dateFormatter`). */
export interface DateFormatter {
  format(date: Date): string;
}

/**
 * The locale's formatter of dates with `options` (kept under `name`). Which space stands before
 * and inside the day period ("7:12 PM", "7:12 p. m.") changes with the ICU version the script
 * engine carries, and the engines pass it on differently: a plain space, a no-break space
 * (U+00A0) or a narrow no-break space (U+202F). Every space is written as a plain one, so that a
 * date reads the same in the window (WebKit with the system's ICU) as in the tests (Node.js
 * with its own).
 */
export function dateFormatter(name: string, language: string, options: Intl.DateTimeFormatOptions): DateFormatter {
  const locale = localeTag(language);
  return kept(`date:${name}:${locale}`, () => {
    const formatter = new Intl.DateTimeFormat(locale, options);
    return { format: (date: Date) => formatter.format(date).replace(/\s/gu, " ") };
  });
}

/** An amount in cents as money of the language's locale; an unusable currency code is written as given. */
export function formatMoney(cents: number, currency: string, language: string): string {
  const amount = cents / 100;
  if (/^[A-Za-z]{3}$/.test(currency)) {
    const locale = localeTag(language);
    const code = currency.toUpperCase();
    try {
      const money = kept(`money:${locale}:${code}`, () => new Intl.NumberFormat(locale, { style: "currency", currency: code }));
      return money.format(amount);
    } catch {
      // fall through to the plain form
    }
  }
  return `${amount.toFixed(2)} ${currency}`;
}

/**
 * What a figure that is no number shows: U+FFFD for a damaged value (as a damaged text shows
 * it), the language's word for a sum beyond the range the backend adds in. Never a number.
 */
export function figureMark(mark: "damaged" | "overflow", language: string): string {
  if (mark === "damaged") return "\uFFFD";
  return isEnglish(language) ? "overflow" : "desbordamiento";
}

/** A figure written with `format` when it is a number, else its mark. */
export function figureText(value: Figure, language: string, format: (n: number) => string): string {
  return typeof value === "number" ? format(value) : figureMark(value, language);
}

/** The number of a figure; null for a mark (and for none). */
export function figureNumber(value: Figure | null | undefined): number | null {
  return typeof value === "number" ? value : null;
}

/**
 * Figures added exactly (whole numbers as BigInt): damaged when one is, an overflow when one is
 * or when the sum leaves the whole numbers this page holds exactly; never a rounded sum.
 */
export function addFigures(values: readonly Figure[]): Figure {
  let sum = 0n;
  let overflow = false;
  for (const value of values) {
    if (value === "damaged") return "damaged";
    if (value === "overflow") overflow = true;
    else sum += BigInt(value);
  }
  if (overflow || sum > BigInt(Number.MAX_SAFE_INTEGER) || sum < BigInt(Number.MIN_SAFE_INTEGER)) return "overflow";
  return Number(sum);
}

const two = (n: number) => String(n).padStart(2, "0");

/** Elapsed seconds as hours:minutes:seconds ("0:00:59", "100:00:00"); hours never wrap. */
export function formatClock(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  return `${hours}:${two(minutes)}:${two(s % 60)}`;
}

/** Whole minutes: "59 min", "1 h 01 min". */
export function formatMinutes(minutes: number): string {
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return hours === 0 ? `${rest} min` : `${hours} h ${two(rest)} min`;
}

/** A duration in seconds, to the nearest minute; below one minute "< 1 min". */
export function formatDuration(seconds: number): string {
  if (seconds < 60) return "< 1 min";
  return formatMinutes(Math.round(seconds / 60));
}

/**
 * Worked time as the report files write it: rounded up to whole minutes (61 s is 2 min, 0 s is
 * 0 min), so that the screen and the paper handed to a client agree.
 */
export function formatReportDuration(seconds: number): string {
  return formatMinutes(Math.max(0, Math.ceil(seconds / 60)));
}

/** A wait, never shown shorter than it is: "30 s", "2 min", "1 h 00 min". */
export function formatWait(seconds: number): string {
  const t = Math.max(1, Math.round(seconds));
  if (t < 60) return `${t} s`;
  const minutes = Math.ceil(t / 60);
  if (minutes < 60) return `${minutes} min`;
  return `${Math.floor(minutes / 60)} h ${two(minutes % 60)} min`;
}

const dateOptions: Intl.DateTimeFormatOptions = { day: "numeric", month: "short", year: "numeric" };

/**
 * A stored time (RFC 3339, or a local date-time without offset) as a date in the computer's
 * time zone. A calendar date alone is passed as "YYYY-MM-DDT12:00:00" so it never shifts a day.
 */
export function formatDate(time: string, language: string): string {
  const date = new Date(time);
  if (Number.isNaN(date.getTime())) return "Invalid Date";
  return dateFormatter("date", language, dateOptions).format(date);
}

/** As formatDate, with the hour and two-digit minute. */
export function formatDateTime(time: string, language: string): string {
  const date = new Date(time);
  if (Number.isNaN(date.getTime())) return "Invalid Date";
  return dateFormatter("dateTime", language, { ...dateOptions, hour: "numeric", minute: "2-digit" }).format(date);
}

/**
 * As formatDateTime for a stored time that reads as one; any other text (a damaged row's U+FFFD,
 * a time of another form) is shown as stored, so that nothing is hidden behind "Invalid Date".
 */
export function formatStoredTime(time: string, language: string): string {
  return Number.isNaN(new Date(time).getTime()) ? time : formatDateTime(time, language);
}

/** The name of a type of work in the language, without fallback to the other one. */
export function bilingualName(record: { name_es: string; name_en: string }, language: string): string {
  return isEnglish(language) ? record.name_en : record.name_es;
}

/** The type name of a session line in the language, or "—" when that name is absent. */
export function revisionTypeName(
  line: { revision_type_name_es?: string | null; revision_type_name_en?: string | null },
  language: string,
): string {
  const name = isEnglish(language) ? line.revision_type_name_en : line.revision_type_name_es;
  return name ?? "—";
}

// What a typed amount may hold besides digits and separators: white space (also the no-break
// and thin spaces) and currency signs. A sign, a letter or any other character makes the text
// unreadable rather than silently dropped, so "-50" or "12abc3" never become an amount.
const MONEY_TEXT = /^[0-9.,\s\p{Sc}]*$/u;

/**
 * Reads typed money in either notation ("1.234,56", "1,234.56", "12,50 €") into cents.
 * Answers undefined when the text is not an amount.
 */
export function parseMoney(text: string): number | undefined {
  if (!MONEY_TEXT.test(text)) return undefined;
  const kept = text.replace(/[^0-9.,]/g, "");
  if (kept === "") return undefined;
  const last = Math.max(kept.lastIndexOf("."), kept.lastIndexOf(","));
  let whole: string;
  let fraction = "";
  if (last >= 0 && kept.length - last - 1 <= 2) {
    whole = kept.slice(0, last).replace(/[.,]/g, "");
    fraction = kept.slice(last + 1);
    if (whole === "" && fraction === "") return undefined;
  } else {
    whole = kept.replace(/[.,]/g, "");
  }
  // The fraction has at most two digits, so cents are exact: no rounding of binary values.
  const units = whole === "" ? 0 : Number(whole);
  const cents = units * 100 + Number(fraction.padEnd(2, "0"));
  return Number.isFinite(cents) ? cents : undefined;
}
