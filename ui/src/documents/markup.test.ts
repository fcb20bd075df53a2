import { describe, expect, it } from "vitest";
import { builtinCustomFields, builtinTemplates, templateCategories } from "./builtinTemplates";
import type { JsonNode } from "./fields";
import { parseTemplateMarkup } from "./markup";

const p = (content: JsonNode[] | undefined, align = "justify"): JsonNode =>
  content ? { type: "paragraph", attrs: { textAlign: align }, content } : { type: "paragraph", attrs: { textAlign: align } };
const text = (value: string, ...marks: string[]): JsonNode =>
  marks.length ? { type: "text", text: value, marks: marks.map((type) => ({ type })) } : { type: "text", text: value };
const field = (key: string, label: string, ...marks: string[]): JsonNode => ({
  type: "placeholder",
  attrs: { key, label, value: "" },
  ...(marks.length ? { marks: marks.map((type) => ({ type })) } : {}),
});
const doc = (...content: JsonNode[]): JsonNode => ({ type: "doc", content });

describe("template markup", () => {
  it.each<[string, string, string, JsonNode]>([
    ["empty markup", "", "es", doc(p(undefined))],
    ["Windows line ends", "uno\r\n\r\ndos", "es", doc(p([text("uno")]), p([text("dos")]))],
    ["three blank lines", "uno\n\n \n\t\n\ndos", "es", doc(p([text("uno")]), p([text("dos")]))],
    ["a rule keeps none of its other lines", " --- \nignored", "es", doc({ type: "horizontalRule" })],
    [
      "a two-line heading",
      "# Uno\nDos",
      "es",
      doc({ type: "heading", attrs: { level: 1, textAlign: "center" }, content: [text("Uno"), { type: "hardBreak" }, text("Dos")] }),
    ],
    ["a level-2 heading", "## Partes", "es", doc({ type: "heading", attrs: { level: 2, textAlign: "left" }, content: [text("Partes")] })],
    ["three number signs", "### No", "es", doc(p([text("### No")]))],
    [
      "a bullet list",
      "- a\n- b",
      "es",
      doc({ type: "bulletList", content: [{ type: "listItem", content: [p([text("a")])] }, { type: "listItem", content: [p([text("b")])] }] }),
    ],
    ["a broken bullet list", "- a\nb", "es", doc(p([text("- a"), { type: "hardBreak" }, text("b")]))],
    [
      "a numbered list starts at its first number",
      "3. a\n1. b",
      "es",
      doc({ type: "orderedList", attrs: { start: 3 }, content: [{ type: "listItem", content: [p([text("a")])] }, { type: "listItem", content: [p([text("b")])] }] }),
    ],
    ["a centred block", ":: uno\n:: dos", "es", doc(p([text("uno"), { type: "hardBreak" }, text("dos")], "center"))],
    ["a right-aligned block", ">> uno\ndos", "es", doc(p([text("uno"), { type: "hardBreak" }, text("dos")], "right"))],
    ["a field labelled in English", "{{client.name}}", "en", doc(p([field("client.name", "Client's name")]))],
    ["a field labelled in Spanish", "{{client.name}}", "es", doc(p([field("client.name", "Nombre del cliente")]))],
    ["a custom field without a label", "{{custom.city}}", "es", doc(p([field("custom.city", "city")]))],
    ["a custom field keeps its label and spaces", "{{custom.city| Ciudad }}", "en", doc(p([field("custom.city", " Ciudad ")]))],
    ["a bold field", "**{{client.name}}**", "es", doc(p([field("client.name", "Nombre del cliente", "bold")]))],
    ["a bold lead", "**Objeto.** El texto", "es", doc(p([text("Objeto.", "bold"), text(" El texto")]))],
    ["nested marks", "**a *b* c**", "es", doc(p([text("a ", "bold"), text("b", "bold", "italic"), text(" c", "bold")]))],
    ["an unclosed bold", "a ** b", "es", doc(p([text("a ** b")]))],
    ["a key with a hyphen stays text", "{{client-name}} {{a b}}", "es", doc(p([text("{{client-name}} {{a b}}")]))],
  ])("%s", (_name, markup, lang, expected) => {
    expect(parseTemplateMarkup(markup, lang)).toEqual(expected);
  });
});

function fieldKeys(node: JsonNode, keys: string[] = []): string[] {
  if (node.type === "placeholder") {
    const key = String(node.attrs?.key);
    if (!keys.includes(key)) keys.push(key);
  }
  for (const child of node.content ?? []) fieldKeys(child, keys);
  return keys;
}

describe("built-in templates", () => {
  it("hold the two languages of each category, in category order, with the same fields", () => {
    expect(builtinTemplates.map((t) => t.id)).toEqual(templateCategories.flatMap((c) => [`${c}-es`, `${c}-en`]));
    for (const category of templateCategories) {
      const [es, en] = builtinTemplates.filter((t) => t.category === category);
      const esKeys = fieldKeys(parseTemplateMarkup(es.markup, "es"));
      expect(fieldKeys(parseTemplateMarkup(en.markup, "en"))).toEqual(esKeys);
      const esTypes = parseTemplateMarkup(es.markup, "es").content!.map((n) => n.type);
      expect(parseTemplateMarkup(en.markup, "en").content!.map((n) => n.type)).toEqual(esTypes);
    }
  });

  it("give the fields of each kind in their order of first appearance", () => {
    const keysOf = (id: string) => fieldKeys(parseTemplateMarkup(builtinTemplates.find((t) => t.id === id)!.markup, "es"));
    expect(keysOf("services-es")).toEqual([
      "custom.city", "date.today", "lawyer.full_name", "lawyer.bar_number", "lawyer.firm_name", "client.name",
      "client.id_number", "client.address", "custom.matter", "custom.fee", "custom.payment_terms",
    ]);
    expect(keysOf("demand-es")).toEqual([
      "custom.city", "date.today", "custom.debtor_name", "custom.debtor_address", "archive.reference", "client.name",
      "custom.amount", "custom.debt_origin", "custom.deadline_days", "custom.payment_method", "lawyer.full_name",
      "lawyer.bar_number", "lawyer.firm_name", "lawyer.email",
    ]);
    expect(keysOf("nda-es")).toEqual([
      "custom.city", "date.today", "client.name", "client.id_number", "client.address", "entity.representative_name",
      "entity.representative_title", "custom.recipient", "custom.purpose", "custom.term",
    ]);
  });

  it("label 32 custom keys in each language, the first label of each key winning", () => {
    for (const lang of ["es", "en"]) {
      const fields = builtinCustomFields(lang);
      expect(fields.size).toBe(32);
      expect([...fields.keys()].slice(0, 5)).toEqual(["custom.city", "custom.matter", "custom.fee", "custom.payment_terms", "custom.civil_status"]);
      expect([...fields.keys()].at(-1)).toBe("custom.term");
    }
    expect(builtinCustomFields("es").get("custom.fact_1")).toBe("Primer hecho declarado");
    expect(builtinCustomFields("en").get("custom.fact_2")).toBe("Second fact stated");
    expect(builtinCustomFields("en").get("custom.city")).toBe("City");
  });
});
