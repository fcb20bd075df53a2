// Calendar dates ("YYYY-MM-DD": a case's opening and closing day) name a day, not an instant.
// Read as an instant they would fall on the previous day west of UTC; here they are built and
// written in UTC on both ends, so the day stored is the day shown in every time zone.

import { dateFormatter } from "../format";

const CALENDAR_DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

/** A calendar date as day, short month and year in the language; other text is shown as given. */
export function formatCalendarDate(date: string, language: string): string {
  const match = CALENDAR_DATE.exec(date);
  if (!match) return date;
  const [, year, month, day] = match;
  const instant = new Date(Date.UTC(Number(year), Number(month) - 1, Number(day)));
  if (Number.isNaN(instant.getTime())) return date;
  const options: Intl.DateTimeFormatOptions = { day: "numeric", month: "short", year: "numeric", timeZone: "UTC" };
  return dateFormatter("calendarDate", language, options).format(instant);
}
