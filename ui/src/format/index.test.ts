import { describe, expect, it, vi } from "vitest";
import {
  addFigures,
  bilingualName,
  figureText,
  formatBytes,
  formatClock,
  formatDate,
  formatDateTime,
  formatDuration,
  formatReportDuration,
  formatStoredTime,
  formatMinutes,
  formatMoney,
  formatWait,
  localeTag,
  parseMoney,
  revisionTypeName,
} from ".";

// ICU versions differ on the no-break spaces in money: compare with plain spaces.
const plain = (s: string) => s.replace(/[\u00a0\u202f\u2009]/g, " ");

describe("figures", () => {
  it.each([
    [1250, "es", "12.50"],
    ["damaged", "es", "\uFFFD"],
    ["overflow", "es", "desbordamiento"],
    ["overflow", "en", "overflow"],
  ] as const)("%s in %s shows as %s", (value, language, text) => {
    expect(figureText(value, language, (n) => (n / 100).toFixed(2))).toBe(text);
  });

  it.each([
    [[], 0],
    [[1, 2, 3], 6],
    // Exact beyond what floating-point sums keep: 2^53 - 1 and 2 would round.
    [[Number.MAX_SAFE_INTEGER, 2], "overflow"],
    [[Number.MAX_SAFE_INTEGER, 2, -2], Number.MAX_SAFE_INTEGER],
    [[Number.MIN_SAFE_INTEGER, -1], "overflow"],
    [[5, "overflow", -5], "overflow"],
    [[5, "overflow", "damaged"], "damaged"],
  ] as const)("%j add up to %s", (values, sum) => {
    expect(addFigures(values)).toBe(sum);
  });
});

describe("formatStoredTime", () => {
  it.each(["\uFFFD", "garbage", ""])("shows %j, which is no time, as stored", (text) => {
    expect(formatStoredTime(text, "es")).toBe(text);
  });
  it("shows a time as formatDateTime does", () => {
    expect(formatStoredTime("2026-03-02T10:00:00Z", "en")).not.toBe("2026-03-02T10:00:00Z");
  });
});

describe("formatBytes", () => {
  it.each([
    [0, "0 B"], [1023, "1023 B"], [1024, "1 KB"], [1535, "1 KB"], [1536, "2 KB"], [2560, "3 KB"],
    [1_048_063, "1023 KB"], [1_048_064, "1024 KB"], [1_048_575, "1024 KB"], [1_048_576, "1.0 MB"],
    [1_310_720, "1.3 MB"], [1_073_689_395, "1023.9 MB"], [1_073_689_396, "1024.0 MB"],
    [1_073_741_823, "1024.0 MB"], [1_073_741_824, "1.00 GB"], [1_207_959_552, "1.13 GB"],
    [1_099_511_627_776, "1024.00 GB"],
  ])("%d bytes is %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe("formatMoney", () => {
  it.each([
    [0, "USD", "$0.00", "$0.00"],
    [5, "USD", "$0.05", "$0.05"],
    [123456, "USD", "$1,234.56", "$1,234.56"],
    [-150, "USD", "-$1.50", "-$1.50"],
    [123456789, "USD", "$1,234,567.89", "$1,234,567.89"],
    [123456, "EUR", "EUR 1,234.56", "€1,234.56"],
    [123456, "JPY", "JPY 1,235", "¥1,235"],
    [123456, "usd", "$1,234.56", "$1,234.56"],
    [123456, "XYZ", "XYZ 1,234.56", "XYZ 1,234.56"],
    [123456, "US", "1234.56 US", "1234.56 US"],
    [-123456, "DOLLAR", "-1234.56 DOLLAR", "-1234.56 DOLLAR"],
    [100, "", "1.00 ", "1.00 "],
    [100, "USD ", "1.00 USD ", "1.00 USD "],
  ])("%d %j is %s in Spanish and %s in English", (cents, currency, es, en) => {
    expect(plain(formatMoney(cents, currency, "es"))).toBe(es);
    expect(plain(formatMoney(cents, currency, "en"))).toBe(en);
  });
});

describe("clock, minutes, durations and waits", () => {
  it.each([
    [0, "0:00:00"], [59, "0:00:59"], [59.99, "0:00:59"], [60, "0:01:00"], [3599, "0:59:59"],
    [3600, "1:00:00"], [86400, "24:00:00"], [360000, "100:00:00"], [-5, "0:00:00"],
  ])("formatClock(%d) is %s", (s, text) => expect(formatClock(s)).toBe(text));

  it.each([
    [0, "0 min"], [5, "5 min"], [59, "59 min"], [60, "1 h 00 min"], [61, "1 h 01 min"],
    [125, "2 h 05 min"], [1440, "24 h 00 min"], [6000, "100 h 00 min"],
  ])("formatMinutes(%d) is %s", (m, text) => expect(formatMinutes(m)).toBe(text));

  it.each([
    [0, "< 1 min"], [59, "< 1 min"], [60, "1 min"], [89, "1 min"], [90, "2 min"], [3569, "59 min"],
    [3570, "1 h 00 min"], [3599, "1 h 00 min"], [3600, "1 h 00 min"], [3629, "1 h 00 min"],
    [3630, "1 h 01 min"], [5400, "1 h 30 min"],
  ])("formatDuration(%d) is %s", (s, text) => expect(formatDuration(s)).toBe(text));

  // The report files' rounding: up to the next whole minute, never "< 1 min".
  it.each([
    [0, "0 min"], [1, "1 min"], [40, "1 min"], [60, "1 min"], [61, "2 min"], [380, "7 min"],
    [420, "7 min"], [421, "8 min"], [3541, "1 h 00 min"], [3601, "1 h 01 min"], [-5, "0 min"],
  ])("formatReportDuration(%d) is %s", (s, text) => expect(formatReportDuration(s)).toBe(text));

  it.each([
    [0, "1 s"], [0.4, "1 s"], [1, "1 s"], [1.5, "2 s"], [59, "59 s"], [59.4, "59 s"], [59.5, "1 min"],
    [60, "1 min"], [61, "2 min"], [119, "2 min"], [120, "2 min"], [121, "3 min"], [3540, "59 min"],
    [3541, "1 h 00 min"], [3599, "1 h 00 min"], [3600, "1 h 00 min"], [3601, "1 h 01 min"],
    [7199, "2 h 00 min"], [7200, "2 h 00 min"], [-30, "1 s"],
  ])("formatWait(%d) is %s", (s, text) => expect(formatWait(s)).toBe(text));
});

describe("dates (computer in UTC)", () => {
  it.each([
    ["2025-01-05T15:07:00Z", "es", "5 ene 2025", "5 ene 2025, 3:07 p. m."],
    ["2025-01-05T15:07:00Z", "en", "Jan 5, 2025", "Jan 5, 2025, 3:07 PM"],
    ["2025-01-05T00:07:00Z", "en", "Jan 5, 2025", "Jan 5, 2025, 12:07 AM"],
    ["2025-01-05T12:00:00", "es", "5 ene 2025", "5 ene 2025, 12:00 p. m."],
    ["2025-01-05T16:07:00+01:00", "en", "Jan 5, 2025", "Jan 5, 2025, 3:07 PM"],
  ])("%s in %s", (time, lang, date, dateTime) => {
    expect(formatDate(time, lang)).toBe(date);
    expect(formatDateTime(time, lang)).toBe(dateTime);
  });

  // What the engines' ICU versions have put before and inside the day period.
  it.each([
    ["plain spaces", "5 ene 2025, 3:07 p. m."],
    ["a no-break space", "5 ene 2025, 3:07 p.\u00a0m."],
    ["narrow no-break spaces", "5 ene 2025, 3:07\u202fp.\u202fm."],
    ["a thin space", "5 ene 2025, 3:07\u2009p. m."],
  ])("a time is written with plain spaces whichever the engine gives (%s)", (_, icu) => {
    // `format` is a getter that hands out the formatter's bound function.
    const prototype = Intl.DateTimeFormat.prototype as unknown as Record<string, unknown>;
    const format = vi.spyOn(prototype, "format", "get").mockReturnValue(() => icu);
    try {
      expect(formatDateTime("2025-01-05T15:07:00Z", "es")).toBe("5 ene 2025, 3:07 p. m.");
    } finally {
      format.mockRestore();
    }
  });

  it("a text that is not a time gives the invalid-date text", () => {
    expect(formatDate("yesterday", "es")).toBe("Invalid Date");
  });
});

describe("language choice", () => {
  it.each([
    ["en", "en-US"], ["en-GB", "en-US"], ["english", "en-US"],
    ["es", "es-PR"], ["EN", "es-PR"], ["fr", "es-PR"], ["", "es-PR"],
  ])("%j selects %s", (lang, tag) => expect(localeTag(lang)).toBe(tag));

  it("bilingualName takes the language's name without falling back", () => {
    const type = { name_es: "Consulta", name_en: "" };
    expect(bilingualName(type, "es")).toBe("Consulta");
    expect(bilingualName(type, "en")).toBe("");
  });

  it("revisionTypeName shows a dash for an absent name and keeps an empty one", () => {
    expect(revisionTypeName({ revision_type_name_es: "Vista", revision_type_name_en: null }, "es")).toBe("Vista");
    expect(revisionTypeName({ revision_type_name_es: "Vista", revision_type_name_en: null }, "en")).toBe("—");
    expect(revisionTypeName({ revision_type_name_es: "Vista" }, "en-US")).toBe("—");
    expect(revisionTypeName({ revision_type_name_es: "" }, "es")).toBe("");
  });
});

describe("parseMoney", () => {
  it.each([
    ["1.234,56", 123456], ["1,234.56", 123456], ["12,5", 1250], ["12,50 €", 1250],
    ["$ 1 234,5", 123450], ["1,234", 123400], ["1.234", 123400], ["1.000.000", 100000000],
    ["1,000,000.5", 100000050], ["1.23", 123], ["0.29", 29], ["1.", 100], ["5,", 500], [".5", 50],
    ["0.005", 500], ["1.005", 100500], ["1\u00a0234,50", 123450], ["  42  ", 4200], ["£3", 300],
  ])("%j is %d cents", (text, cents) => {
    expect(parseMoney(text)).toBe(cents);
  });

  it.each([
    "abc", "", ".", ",", "  ", "$", "-5", "-50", "−50", "+5", "1e5", "12abc3", "USD 12", "5 %", "١٢",
    "9".repeat(400),
  ])("%j is no amount", (text) => {
    expect(parseMoney(text)).toBeUndefined();
  });
});
