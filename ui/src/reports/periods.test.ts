import { afterEach, describe, expect, it, vi } from "vitest";
import { customPeriod, formatAmounts, formatDay, parseDay, presetPeriod } from "./periods";

const iso = (p: { from: Date; to: Date } | null) => (p ? [p.from.toISOString(), p.to.toISOString()] : null);

describe("report periods", () => {
  afterEach(() => {
    vi.unstubAllEnvs();
  });

  it("turns presets into local midnights, rolling over the year", () => {
    const march15 = new Date(2026, 2, 15, 13, 0);
    expect(iso(presetPeriod("this_month", march15))).toEqual(["2026-03-01T00:00:00.000Z", "2026-04-01T00:00:00.000Z"]);
    expect(iso(presetPeriod("last_month", march15))).toEqual(["2026-02-01T00:00:00.000Z", "2026-03-01T00:00:00.000Z"]);
    expect(iso(presetPeriod("this_year", march15))).toEqual(["2026-01-01T00:00:00.000Z", "2027-01-01T00:00:00.000Z"]);
    expect(iso(presetPeriod("last_year", march15))).toEqual(["2025-01-01T00:00:00.000Z", "2026-01-01T00:00:00.000Z"]);
    expect(iso(presetPeriod("last_month", new Date(2026, 0, 10)))).toEqual(["2025-12-01T00:00:00.000Z", "2026-01-01T00:00:00.000Z"]);
    expect(iso(presetPeriod("this_month", new Date(2026, 11, 31)))).toEqual(["2026-12-01T00:00:00.000Z", "2027-01-01T00:00:00.000Z"]);
    expect(presetPeriod("custom", march15)).toBeNull();
  });

  it("sends the UTC instants of local midnights four hours behind UTC", () => {
    vi.stubEnv("TZ", "America/Puerto_Rico");
    expect(iso(presetPeriod("last_month", new Date(2026, 2, 15)))).toEqual([
      "2026-02-01T04:00:00.000Z",
      "2026-03-01T04:00:00.000Z",
    ]);
  });

  it("reads custom days, a one-day period included, and refuses reversed or unreadable ones", () => {
    expect(iso(customPeriod("2024-05-10", "2024-05-10"))).toEqual(["2024-05-10T00:00:00.000Z", "2024-05-11T00:00:00.000Z"]);
    expect(customPeriod("2024-05-10", "2024-05-09")).toBeNull();
    expect(customPeriod("", "2024-05-09")).toBeNull();
    expect(customPeriod("2024-05-10", "10/05/2024")).toBeNull();
    expect(formatDay(parseDay("2024-02-30")!)).toBe("2024-03-01");
    expect(parseDay("2024-5-1")).toBeNull();
    expect(formatDay(new Date(2024, 4, 1))).toBe("2024-05-01");
  });

  it("joins amounts of several currencies and shows zero dollars for none", () => {
    expect(formatAmounts({}, "en")).toBe("$0.00");
    expect(formatAmounts({ EUR: 500, USD: 1250 }, "en")).toBe("€5.00 + $12.50");
  });
});
