import { afterEach, describe, expect, it } from "vitest";
import { formatCalendarDate } from "./dates";

// The tests switch the process's time zone; the page's types know no process.
declare const process: { env: Record<string, string | undefined> };
const originalTz = process.env.TZ;
afterEach(() => {
  process.env.TZ = originalTz;
});

describe("calendar dates", () => {
  it.each([
    ["UTC", "es", "1 may 2026"],
    ["America/Puerto_Rico", "es", "1 may 2026"],
    ["America/Los_Angeles", "en", "May 1, 2026"],
    ["Pacific/Pago_Pago", "en", "May 1, 2026"],
    ["Asia/Tokyo", "en", "May 1, 2026"],
    ["Pacific/Kiritimati", "en", "May 1, 2026"],
  ])("show the stored day in the time zone %s", (zone, language, shown) => {
    process.env.TZ = zone;
    expect(formatCalendarDate("2026-05-01", language)).toBe(shown);
  });

  it("would have shown the day before four hours west of UTC if read as an instant", () => {
    // the fault this guards against: a date-only text parsed as midnight UTC
    process.env.TZ = "America/Puerto_Rico";
    expect(new Date("2026-05-01").getDate()).toBe(30);
    expect(formatCalendarDate("2026-05-01", "en")).toBe("May 1, 2026");
  });

  it("keeps the last and first days of months and leap days", () => {
    process.env.TZ = "America/Puerto_Rico";
    expect(formatCalendarDate("2024-02-29", "en")).toBe("Feb 29, 2024");
    expect(formatCalendarDate("2025-12-31", "en")).toBe("Dec 31, 2025");
    expect(formatCalendarDate("2026-01-01", "en")).toBe("Jan 1, 2026");
  });

  it("shows a text that is not a calendar date as it is", () => {
    expect(formatCalendarDate("soon", "es")).toBe("soon");
    expect(formatCalendarDate("", "es")).toBe("");
  });
});
