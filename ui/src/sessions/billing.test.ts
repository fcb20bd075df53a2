import { describe, expect, it } from "vitest";
import {
  centsText,
  changeEntries,
  linePrice,
  minuteStep,
  minutesOfText,
  splitBilledMinutes,
  stepMinutesText,
  totalsByCurrency,
} from "./billing";
import type { Session, SessionLine } from "./types";

describe("linePrice", () => {
  it.each([
    ["hourly", 12000, 90, 18000],
    ["hourly", 15000, 6, 1500],
    // 100 per hour for one minute is 1.666… cents: half up gives 2
    ["hourly", 100, 1, 2],
    // 90 per hour for one minute is exactly 1.5 cents: half up gives 2
    ["hourly", 90, 1, 2],
    // 89 per hour for one minute is 1.48… cents: 1
    ["hourly", 89, 1, 1],
    ["hourly", 12000, 0, 0],
    ["hourly", 12000, -30, 0],
    ["flat", 5000, 0, 5000],
    ["flat", 5000, 600, 5000],
  ] as const)("%s at %d cents for %d minutes costs %d cents", (pricing, rate, minutes, cents) => {
    expect(linePrice(pricing, rate, minutes)).toBe(cents);
  });
});

describe("splitBilledMinutes", () => {
  it.each([
    [60, 6, 3, [24, 18, 18]],
    // spare minutes that make no whole increment go to the first type
    [60, 7, 2, [32, 28]],
    [60, 6, 1, [60]],
    [12, 6, 3, [6, 6, 0]],
    [0, 6, 2, [0, 0]],
    // an increment below one counts as one minute
    [5, 0, 2, [3, 2]],
    [5, -6, 2, [3, 2]],
    [-30, 6, 2, [0, 0]],
    [30, 6, 0, []],
  ])("a total of %d with increment %d among %d types gives %j", (total, increment, count, shares) => {
    expect(splitBilledMinutes(total, increment, count)).toEqual(shares);
  });

  it("never loses or adds minutes", () => {
    for (const [total, increment, count] of [[61, 6, 4], [1000, 15, 7], [17, 60, 3]]) {
      const shares = splitBilledMinutes(total, increment, count);
      expect(shares.reduce((a, b) => a + b, 0)).toBe(total);
    }
  });
});

describe("minute boxes", () => {
  it.each([
    ["0", 0],
    ["18", 18],
    ["999999", 999999],
    ["1000000", null],
    ["", null],
    ["1.5", null],
  ])("the text %j reads %j", (text, minutes) => {
    expect(minutesOfText(text)).toBe(minutes);
  });

  it("steps by the increment, at least one minute, never below zero", () => {
    expect(minuteStep(6)).toBe(6);
    expect(minuteStep(0)).toBe(1);
    expect(minuteStep(-5)).toBe(1);
    expect(minuteStep(undefined)).toBe(6);
    expect(stepMinutesText("3", -6)).toBe("0");
    expect(stepMinutesText("", 6)).toBe("6");
    expect(stepMinutesText("18", 6)).toBe("24");
  });
});

describe("centsText", () => {
  it.each([
    [15000, "150.00"],
    [15050, "150.50"],
    [5, "0.05"],
    [0, "0.00"],
  ])("%d cents are written %s", (cents, text) => {
    expect(centsText(cents)).toBe(text);
  });
});

function session(patch: Partial<Session>): Session {
  return {
    id: "s",
    archive_id: "a",
    opened_at: "2025-01-01T10:00:00Z",
    last_heartbeat_at: "2025-01-01T10:00:00Z",
    closed_at: "2025-01-01T11:00:00Z",
    close_reason: "user",
    revision_type_id: null,
    revision_type_name_es: null,
    revision_type_name_en: null,
    pricing: null,
    rate_cents: null,
    currency: "USD",
    duration_s: 3600,
    billed_minutes: 60,
    amount_cents: 0,
    summary: null,
    case_id: null,
    edit_count: 0,
    lines: [],
    ...patch,
  };
}

describe("totalsByCurrency", () => {
  it("sums closed sessions per currency in the order each currency first occurs, an open one left out", () => {
    const sessions = [
      session({ id: "open", closed_at: null, amount_cents: null, currency: null }),
      session({ id: "1", currency: "EUR", amount_cents: 1000 }),
      session({ id: "2", currency: null, amount_cents: 250 }),
      session({ id: "3", currency: "EUR", amount_cents: 500 }),
      session({ id: "4", currency: "USD", amount_cents: null }),
    ];
    expect(totalsByCurrency(sessions)).toEqual([
      { currency: "EUR", cents: 1500 },
      { currency: "USD", cents: 250 },
    ]);
  });

  it("shows a damaged amount or a sum beyond exact whole numbers as such, never a rounded total", () => {
    const sessions = [
      session({ id: "1", currency: "EUR", amount_cents: Number.MAX_SAFE_INTEGER }),
      session({ id: "2", currency: "EUR", amount_cents: 2 }),
      session({ id: "3", currency: "USD", amount_cents: "damaged" }),
      session({ id: "4", currency: "USD", amount_cents: 250 }),
      session({ id: "5", currency: "MXN", amount_cents: "overflow" }),
    ];
    expect(totalsByCurrency(sessions)).toEqual([
      { currency: "EUR", cents: "overflow" },
      { currency: "USD", cents: "damaged" },
      { currency: "MXN", cents: "overflow" },
    ]);
  });
});

const line = (id: string, name: string, amount: number): SessionLine => ({
  revision_type_id: id,
  revision_type_name_es: `${name} es`,
  revision_type_name_en: `${name} en`,
  pricing: "hourly",
  rate_cents: 12000,
  billed_minutes: 30,
  amount_cents: amount,
});

describe("changeEntries", () => {
  it("lists type, time, description and price, only those that changed", () => {
    const before = { revision_type_name_es: "Consulta", revision_type_name_en: "Consultation", billed_minutes: 60, summary: null, amount_cents: 12000 };
    const after = { revision_type_name_es: "Revisión", revision_type_name_en: "Review", billed_minutes: 60, summary: "Llamada", amount_cents: 15000 };
    expect(changeEntries(before, after, "USD", "en").map((e) => [e.label, e.from, e.to])).toEqual([
      ["sessionEdit.type", "Consultation", "Review"],
      ["sessionEdit.summary", "—", "Llamada"],
      ["sessionEdit.amount", "$120.00", "$150.00"],
    ]);
  });

  it("adds one entry per line whose amount changed when the lines kept their types", () => {
    const before = { amount_cents: 6000, billed_minutes: 60, lines: [line("a", "A", 3000), line("b", "B", 3000)] };
    const after = { amount_cents: 5000, billed_minutes: 60, lines: [line("a", "A", 3000), line("b", "B", 2000)] };
    expect(changeEntries(before, after, "USD", "en").map((e) => [e.label, e.labelIsKey, e.from, e.to])).toEqual([
      ["sessionEdit.amount", true, "$60.00", "$50.00"],
      ["· B en", false, "$30.00", "$20.00"],
    ]);
  });

  it("adds no line entries when the types changed or there is one line", () => {
    const swapped = changeEntries(
      { amount_cents: 6000, lines: [line("a", "A", 3000), line("b", "B", 3000)] },
      { amount_cents: 5000, lines: [line("b", "B", 2000), line("a", "A", 3000)] },
      "USD",
      "es",
    );
    expect(swapped.filter((e) => !e.labelIsKey)).toEqual([]);
    const single = changeEntries({ amount_cents: 3000, lines: [line("a", "A", 3000)] }, { amount_cents: 2000, lines: [line("a", "A", 2000)] }, "USD", "es");
    expect(single.map((e) => e.label)).toEqual(["sessionEdit.amount"]);
  });

  it("reads an unreadable snapshot as empty: absent time and amount count 0", () => {
    expect(changeEntries(null, { billed_minutes: 90, amount_cents: 0 }, "USD", "en").map((e) => [e.label, e.from, e.to])).toEqual([
      ["sessionEdit.time", "0 min", "1 h 30 min"],
    ]);
  });
});
