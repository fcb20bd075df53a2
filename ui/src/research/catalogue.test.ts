import { describe, expect, it } from "vitest";
import { coverage, filterGroups, orderGroups, toggleIds, type CourtGroup } from "./catalogue";
import { filingNumber, filingTitle, opinionKindKey, sortLocally, type DocketHit, type RecapDoc } from "./hits";

const t = (key: string) => ({ "research.federalGroup": "Federal", "research.otherGroup": "Otros" })[key] ?? key;
const court = (id: string, name = id) => ({ id, name, short_name: name, citation: "", level: "trial", in_use: true });
const groups: CourtGroup[] = [
  { key: "other", kind: "other", courts: [court("x")] },
  { key: "Texas", kind: "state", courts: [court("tex", "Texas Supreme Court")] },
  { key: "Puerto Rico", kind: "territory", courts: [court("prsupreme"), court("ca1")] },
  { key: "federal", kind: "federal", courts: [court("scotus"), court("ca1")] },
  { key: "New York", kind: "state", courts: [court("ny")] },
];

describe("jurisdiction groups", () => {
  it.each([
    ["es", ["Puerto Rico", "federal", "New York", "Texas", "other"]],
    ["en", ["federal", "New York", "Puerto Rico", "Texas", "other"]],
  ])("in %s they are ordered by rank, then by label", (language, keys) => {
    expect(orderGroups(groups, language, t).map((group) => group.key)).toEqual(keys);
  });

  it("Spanish labels come from the place table, and sort by them", () => {
    const shown = orderGroups(groups, "es", t);
    expect(shown.find((group) => group.key === "New York")?.label).toBe("Nueva York");
  });

  it.each([
    ["  nueva ", ["New York"]],
    ["SUPREMO DE PUERTO", ["Puerto Rico"]],
    ["", ["Puerto Rico", "federal", "New York", "Texas", "other"]],
    ["tex", ["Texas"]],
  ])("the filter %j keeps the groups whose label or a court's label holds it", (filter, keys) => {
    expect(filterGroups(orderGroups(groups, "es", t), filter, "es").map((group) => group.key)).toEqual(keys);
  });

  it("a court in two groups is selected once, and its other group is partly selected", () => {
    const pr = ["prsupreme", "ca1"];
    const chosen = toggleIds(toggleIds([], pr, true), ["scotus", "ca1"], true);
    expect(chosen).toEqual(["prsupreme", "ca1", "scotus"]);
    expect(coverage(["scotus", "ca1"], toggleIds([], pr, true))).toBe("some");
    expect(coverage(["scotus", "ca1"], chosen)).toBe("all");
    expect(toggleIds(chosen, ["scotus", "ca1"], false)).toEqual(["prsupreme"]);
    expect(coverage(["a"], [])).toBe("none");
  });
});

describe("hits", () => {
  const hit = (case_name: string, court_id: string, courtName: string) => ({ case_name, court: courtName, court_id });
  const hits = [hit("Beta", "ny", "New York Court"), hit("alfa", "prsupreme", "Supreme Court of Puerto Rico"), hit("Gamma", "ca1", "First Circuit")];

  it.each([
    ["server", "es", ["Beta", "alfa", "Gamma"]],
    ["name", "es", ["alfa", "Beta", "Gamma"]],
    // In Spanish two courts take their Spanish names, which sort after "New York Court".
    ["court", "es", ["Beta", "Gamma", "alfa"]],
    ["court", "en", ["Gamma", "Beta", "alfa"]],
  ] as const)("the local sort %s in %s", (sort, language, names) => {
    const copy = [...hits];
    expect(sortLocally(copy, sort, language).map((h) => h.case_name)).toEqual(names);
    expect(copy).toEqual(hits);
  });

  it.each([
    ["020lead", "research.opinionKinds.lead"],
    ["combined", "research.opinionKinds.combined"],
    ["040dissent", "research.opinionKinds.dissent"],
    // The service spells the code of a unanimous opinion so.
    ["015unamimous", "research.opinionKinds.unanimous"],
    ["999weird", "research.opinionKinds.other"],
    ["", "research.opinionKinds.other"],
  ])("the opinion kind %j reads as %s", (kind, key) => {
    expect(opinionKindKey(kind)).toBe(key);
  });

  const doc = (extra: Partial<RecapDoc>): RecapDoc => ({
    id: "555", entry_number: null, document_number: null, attachment_number: null, description: "",
    entry_date: null, page_count: null, available: true, pdf_path: "recap/a.pdf", url: null, ...extra,
  });
  it.each([
    [{ document_number: "12", attachment_number: "0" }, "12", "Doe v. Roe - 12"],
    [{ document_number: "12", attachment_number: "3", description: "Motion" }, "12-3", "Doe v. Roe - Motion"],
    [{ entry_number: "7" }, "7", "Doe v. Roe - 555"],
    [{}, "—", "Doe v. Roe - 555"],
  ])("a filing %j shows number %s and is attached as %s", (extra, number, title) => {
    const docket = { case_name: "Doe v. Roe" } as DocketHit;
    expect(filingNumber(doc(extra))).toBe(number);
    expect(filingTitle(docket, doc(extra))).toBe(title);
  });
});
