import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../app/testing/fakeBridge")).bridgeModule);

import type { Profile } from "../api";
import { answer, fail, resetFakeBridge } from "../app/testing/fakeBridge";
import {
  canBeDefault,
  clearPlaceholders,
  fieldContext,
  fieldLabel,
  fieldValues,
  templateLanguage,
  fillPlaceholders,
  formatLongDate,
  mapOfRecord,
  mergeFieldValues,
  type ArchiveDetail,
  type FieldValueMap,
  type JsonNode,
} from "./fields";

const profile: Profile = {
  id: "p1", full_name: "Ana Pérez", email: "", firm_name: "Bufete Pérez", bar_number: "123",
  created_at: "2026-01-05T10:00:00Z", updated_at: "2026-01-05T10:00:00Z",
};

const person: ArchiveDetail = {
  archive: { id: "a1", display_name: "Juan del Pueblo", reference: "ARC-7" },
  person: {
    first_name: "Juan", last_name: "del Pueblo", id_number: "X-1", date_of_birth: "1980-02-03", phone: null,
    email: "juan@example.com", address: "Calle Sol 1", occupation: "Carpintero", notes: null,
  },
  entity: null,
};

const entity: ArchiveDetail = {
  archive: { id: "a2", display_name: "Sol Inc.", reference: null },
  person: null,
  entity: {
    legal_name: null, entity_type: "Corporación", registration_number: "R-9", tax_id: "66-123",
    representative_name: "Marta Ríos", representative_title: "Presidenta", phone: "787-555-0101",
    email: "info@sol.example", address: "Ave. Luna 2", notes: null,
  },
};

const map = (entries: Record<string, string | null>): FieldValueMap => new Map(Object.entries(entries));
const when = new Date(2026, 11, 13, 12, 0, 0);

beforeEach(() => resetFakeBridge());
afterEach(() => vi.restoreAllMocks());

describe("labels and dates", () => {
  it.each([
    ["client.name", "es", "Nombre del cliente"],
    ["case.title", "en", "Case title"],
    ["custom.payment_terms", "es", "payment_terms"],
    ["foo.bar", "en", "foo.bar"],
    ["client.name", "fr", "client.name"],
    ["custom.custom.x", "en", "custom.x"],
  ])("fieldLabel(%s, %s) is %s", (key, lang, label) => {
    expect(fieldLabel(key, lang)).toBe(label);
  });

  it("writes the long date in both languages without a leading zero", () => {
    expect(formatLongDate(when, "en")).toBe("December 13, 2026");
    expect(formatLongDate(when, "es")).toBe("13 de diciembre de 2026");
    expect(formatLongDate(new Date(2026, 0, 5), "es")).toBe("5 de enero de 2026");
  });

  it("lets only custom keys and the office address and phone take defaults", () => {
    expect(["custom.city", "lawyer.address", "lawyer.phone"].every(canBeDefault)).toBe(true);
    expect(["client.name", "lawyer.email", "date.today", "customcity"].some(canBeDefault)).toBe(false);
  });
});

describe("context values", () => {
  it("takes the case's reference when it has one, else the archive's", () => {
    const withCase = fieldContext(profile, person, "es", when, { reference: "KLCE-1", title: "Desahucio" });
    expect(withCase.get("archive.reference")).toBe("KLCE-1");
    expect(withCase.get("case.title")).toBe("Desahucio");
    const emptyReference = fieldContext(profile, person, "es", when, { reference: "", title: "Cobro" });
    expect(emptyReference.get("archive.reference")).toBe("ARC-7");
    expect(fieldContext(profile, person, "es", when).has("case.title")).toBe(false);
  });

  it("fills an entity's legal name from the display name and its ID from the tax id", () => {
    const values = fieldContext(null, entity, "en", when);
    expect(values.get("entity.legal_name")).toBe("Sol Inc.");
    expect(values.get("client.id_number")).toBe("66-123");
    expect(values.get("client.phone")).toBe("787-555-0101");
    expect(values.has("lawyer.full_name")).toBe(false);
  });

  it("copies the person's fields as stored", () => {
    const values = fieldContext(profile, person, "en", when);
    expect(values.get("client.date_of_birth")).toBe("1980-02-03");
    expect(values.get("client.phone")).toBeNull();
    expect(values.get("date.today")).toBe("December 13, 2026");
  });
});

describe("merge", () => {
  it("takes the context, then the remembered values, then the defaults; blank values hide nothing", () => {
    const merged = mergeFieldValues(
      map({ "lawyer.email": "", "client.name": "   ", "date.today": "hoy" }),
      map({ "custom.city": "Ponce", "client.name": "Juan" }),
      map({ "custom.city": "San Juan", "lawyer.email": "def@x.pr", "lawyer.phone": null }),
    );
    expect(Object.fromEntries(merged)).toEqual({
      "custom.city": "Ponce",
      "lawyer.email": "def@x.pr",
      "client.name": "Juan",
      "date.today": "hoy",
    });
  });

  it("keeps an untrimmed value and lets a non-empty profile value win", () => {
    const merged = mergeFieldValues(map({ "lawyer.email": " ana@x.pr " }), new Map(), map({ "lawyer.email": "d@x.pr" }));
    expect(merged.get("lawyer.email")).toBe(" ana@x.pr ");
  });

  it("treats __proto__ and constructor as plain keys and reads only own properties", () => {
    const remembered = mapOfRecord(JSON.parse('{"__proto__":"evil","constructor":"c","custom.x":"1","n":5}'));
    const inherited = mapOfRecord(Object.create({ "custom.city": "inherited" }));
    expect(inherited.size).toBe(0);
    const merged = mergeFieldValues(new Map(), remembered, new Map());
    expect(merged.get("__proto__")).toBe("evil");
    expect(merged.get("constructor")).toBe("c");
    expect(merged.has("n")).toBe(false);
    expect(({} as Record<string, unknown>).evil).toBeUndefined();
    const doc = fillPlaceholders(
      { type: "doc", content: [{ type: "placeholder", attrs: { key: "__proto__", label: "p", value: "" } }] },
      merged,
    );
    expect(doc.content?.[0].attrs?.value).toBe("evil");
  });

  it("loads remembered values and defaults at once and survives their failures", async () => {
    answer("field_memory", { "custom.city": "Ponce" });
    answer("list_field_defaults", [{ key: "custom.city", label: "Ciudad", value: "San Juan" }, { key: "lawyer.phone", label: "T", value: "787" }]);
    const values = await fieldValues(profile, person, "es");
    expect(values.get("custom.city")).toBe("Ponce");
    expect(values.get("lawyer.phone")).toBe("787");
    expect(values.get("client.name")).toBe("Juan del Pueblo");

    fail("field_memory", "database");
    fail("list_field_defaults", "database");
    const fallback = await fieldValues(profile, null, "en");
    expect([...fallback.keys()].sort()).toEqual(["date.today", "lawyer.bar_number", "lawyer.firm_name", "lawyer.full_name"]);
  });
});

describe("fill and clear", () => {
  const field = (key: string, value: string, marks?: JsonNode["marks"]): JsonNode => ({
    type: "placeholder",
    attrs: { key, label: `L ${key}`, value },
    ...(marks ? { marks } : {}),
  });
  const doc: JsonNode = {
    type: "doc",
    content: [
      { type: "paragraph", content: [field("client.name", ""), { type: "text", text: " y " }, field("custom.city", "   ")] },
      { type: "bulletList", content: [{ type: "listItem", content: [{ type: "paragraph", content: [field("custom.fee", "100", [{ type: "bold" }])] }] }] },
    ],
  };
  const values = map({ "client.name": "Juan", "custom.city": "Ponce", "custom.fee": "200" });

  it("fills only blank fields, never changes its input, and a second fill changes nothing", () => {
    const before = JSON.stringify(doc);
    const once = fillPlaceholders(doc, values);
    expect(JSON.stringify(doc)).toBe(before);
    const paragraph = once.content![0].content!;
    expect(paragraph[0].attrs!.value).toBe("Juan");
    expect(paragraph[2].attrs!.value).toBe("Ponce");
    expect(once.content![1].content![0].content![0].content![0].attrs!.value).toBe("100");
    expect(fillPlaceholders(once, values)).toEqual(once);
  });

  it("clears every value and keeps keys, labels and marks", () => {
    const cleared = clearPlaceholders(fillPlaceholders(doc, values));
    const fee = cleared.content![1].content![0].content![0].content![0];
    expect(fee).toEqual({ type: "placeholder", attrs: { key: "custom.fee", label: "L custom.fee", value: "" }, marks: [{ type: "bold" }] });
    expect(cleared.content![0].content![0].attrs).toEqual({ key: "client.name", label: "L client.name", value: "" });
  });
});

describe("template language", () => {
  const own = [
    { id: "t-en", locale: "en" },
    { id: "t-odd", locale: "fr" },
  ];
  it.each([
    ["no template", null, "es", "es"],
    ["an English built-in", "builtin:demand-en", "es", "en"],
    ["a Spanish built-in", "builtin:demand-es", "en", "es"],
    ["a built-in of no known language", "builtin:other", "en", "en"],
    ["an own English template", "t-en", "es", "en"],
    ["an own template of another language", "t-odd", "es", "es"],
    ["a template that is gone", "t-gone", "en", "en"],
  ] as const)("%s fills in %s", (_, ref, fallback, expected) => {
    expect(templateLanguage(ref, own, fallback)).toBe(expected);
  });
});
