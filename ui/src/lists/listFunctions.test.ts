import { describe, expect, it } from "vitest";
import { foldText, inPeriod, matchesQuery, sortByKey } from "./listFunctions";

describe("foldText", () => {
  it.each([
    ["Peña", "pena"],
    ["ÉXITO", "exito"],
    ["Ñandú Ü", "nandu u"],
    ["æøßł", "æøßł"],
  ])("%s folds to %s", (text, folded) => expect(foldText(text)).toBe(folded));
});

describe("matchesQuery", () => {
  it.each([
    ["", ["anything"], true],
    ["   \u00a0", ["anything"], true],
    ["pena", ["Peña"], true],
    ["PEÑA", ["pena"], true],
    ["ana", ["Mariana"], true],
    ["ana perez", ["Pérez, Ana"], true],
    ["ana lopez", ["Ana Pérez"], false],
    ["a b", ["a", undefined, "b"], true],
    ["José\u2003GARCÍA", ["garcia jose"], true],
    ["x", [undefined, null, ""], false],
    ["", [undefined], true],
    ["ab", ["a", "b"], false],
  ] as [string, (string | null | undefined)[], boolean][])("%j over %j is %j", (query, fields, result) => {
    expect(matchesQuery(query, ...fields)).toBe(result);
  });
});

describe("inPeriod", () => {
  const now = new Date("2026-03-15T10:00:00.000Z");
  it.each([
    ["any", "", true],
    ["any", "garbage", true],
    ["7d", "", false],
    ["30d", "garbage", false],
    ["year", undefined, false],
    ["7d", "2026-03-08T10:00:00Z", true],
    ["7d", "2026-03-08T09:59:59.999Z", false],
    ["30d", "2026-02-13T10:00:00Z", true],
    ["30d", "2026-02-13T09:59:59Z", false],
    ["7d", "2027-01-01T00:00:00Z", true],
    ["30d", "2030-01-01T00:00:00Z", true],
    ["year", "2026-12-31T23:00:00Z", true],
    ["year", "2025-12-31T23:59:59Z", false],
  ] as const)("%s with %j is %j", (period, time, result) => {
    expect(inPeriod(time, period, now)).toBe(result);
  });

  it("counts the year in the computer's local time zone", () => {
    const startOfYear = new Date(now.getFullYear(), 0, 1, 0, 0, 0, 0);
    expect(inPeriod(new Date(startOfYear.getTime() - 1).toISOString(), "year", now)).toBe(false);
    expect(inPeriod(startOfYear.toISOString(), "year", now)).toBe(true);
  });
});

describe("sortByKey", () => {
  it("orders texts by collation with digit runs as numbers", () => {
    const names = ["file10", "File1", "file2"];
    expect(sortByKey(names, (n) => n)).toEqual(["File1", "file2", "file10"]);
    expect(names).toEqual(["file10", "File1", "file2"]);
  });

  it("ignores case and accents but keeps ñ after n in Spanish", () => {
    expect(sortByKey(["ñu", "nz", "Ábaco", "abeja"], (n) => n, false, "es")).toEqual(["Ábaco", "abeja", "nz", "ñu"]);
    expect(sortByKey(["b", "", "a"], (n) => n)).toEqual(["", "a", "b"]);
  });

  it("compares numbers by value and stays stable in both directions", () => {
    const items = [
      { id: "a", size: 3 },
      { id: "b", size: 10 },
      { id: "c", size: 2 },
      { id: "d", size: 3 },
    ];
    expect(sortByKey(items, (i) => i.size, true).map((i) => i.id)).toEqual(["b", "a", "d", "c"]);
    expect(sortByKey(items, (i) => i.size).map((i) => i.id)).toEqual(["c", "a", "d", "b"]);
    const same = [{ t: "Á", i: 1 }, { t: "a", i: 2 }, { t: "A", i: 3 }];
    expect(sortByKey(same, (x) => x.t, true).map((x) => x.i)).toEqual([1, 2, 3]);
  });
});
