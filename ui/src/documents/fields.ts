// The rules that give a document field its value: the language of a document's fills, today's
// long date, what the profile, the archive and the case supply, the merge with the client's
// remembered values and the lawyer's defaults, and the two walks that fill blank fields and
// clear every value. The vocabulary of fields, which the editor shares, is in
// editor/fieldCatalogue.ts.
//
// Values are held in a Map, never in a plain object: a key such as "__proto__" or
// "constructor" is a key like any other here, and objects from the backend are read through
// their own properties only.

import { fieldsApi, type EntityDetails, type PersonDetails, type Profile } from "../api";
import type { JsonNode, Lang } from "./editor/fieldCatalogue";

export { canBeDefault, fieldCatalogue, fieldLabel, fillLanguage, type JsonNode, type Lang } from "./editor/fieldCatalogue";

/** A map from field key to value text; only the merge decides which values count. */
export type FieldValueMap = Map<string, string | null | undefined>;

/** The archive detail as `get_archive` answers it (the members read here). */
export interface ArchiveDetail {
  archive: { id: string; display_name: string; reference: string | null };
  person: PersonDetails | null;
  entity: EntityDetails | null;
}

/** The case a document belongs to (the members read here). */
export interface FieldCase {
  reference: string | null;
  title: string;
}

/**
 * The language a document's fills are written in: its template's, so that a letter never mixes
 * an English body with a Spanish date; the interface's for a blank document or a template that
 * is gone. A built-in is known by its reference ("builtin:" and an id ending in "-es" or "-en"),
 * a lawyer's own template by its stored locale.
 */
export function templateLanguage(
  ref: string | null | undefined,
  own: readonly { id: string; locale: string }[],
  fallback: Lang,
): Lang {
  if (typeof ref !== "string" || ref === "") return fallback;
  if (ref.startsWith("builtin:")) {
    if (ref.endsWith("-es")) return "es";
    if (ref.endsWith("-en")) return "en";
    return fallback;
  }
  const locale = own.find((template) => template.id === ref)?.locale;
  return locale === "es" || locale === "en" ? locale : fallback;
}

/** The long date of a moment in local time: "December 13, 2026" / "13 de diciembre de 2026". */
export function formatLongDate(date: Date, language: string): string {
  const locale = language === "en" ? "en-US" : "es-PR";
  return new Intl.DateTimeFormat(locale, { day: "numeric", month: "long", year: "numeric" }).format(date);
}

/** The values that the profile, the archive and the case supply for a fill. */
export function fieldContext(
  profile: Profile | null | undefined,
  detail: ArchiveDetail | null | undefined,
  language: string,
  now: Date = new Date(),
  legalCase: FieldCase | null = null,
): FieldValueMap {
  const values: FieldValueMap = new Map();
  values.set("date.today", formatLongDate(now, language));
  if (profile) {
    values.set("lawyer.full_name", profile.full_name);
    values.set("lawyer.firm_name", profile.firm_name);
    values.set("lawyer.bar_number", profile.bar_number);
    values.set("lawyer.email", profile.email);
  }
  if (detail) {
    const archive = detail.archive;
    values.set("client.name", archive.display_name);
    const caseReference = legalCase?.reference;
    values.set(
      `archive.reference`,
      typeof caseReference === "string" && caseReference !== "" ? caseReference : archive.reference,
    );
    if (legalCase) values.set("case.title", legalCase.title);
    const person = detail.person;
    if (person) {
      values.set("client.first_name", person.first_name);
      values.set("client.last_name", person.last_name);
      values.set("client.id_number", person.id_number);
      values.set("client.date_of_birth", person.date_of_birth);
      values.set("client.address", person.address);
      values.set("client.phone", person.phone);
      values.set("client.email", person.email);
      values.set("client.occupation", person.occupation);
    }
    const entity = detail.entity;
    if (entity) {
      values.set("entity.legal_name", entity.legal_name ?? archive.display_name);
      values.set("entity.entity_type", entity.entity_type);
      values.set("entity.registration_number", entity.registration_number);
      values.set("entity.tax_id", entity.tax_id);
      values.set("entity.representative_name", entity.representative_name);
      values.set("entity.representative_title", entity.representative_title);
      values.set("client.address", entity.address);
      values.set("client.phone", entity.phone);
      values.set("client.email", entity.email);
      values.set("client.id_number", entity.tax_id);
    }
  }
  return values;
}

/** A map of an object's own enumerable string-valued properties (inherited ones never count). */
export function mapOfRecord(record: unknown): FieldValueMap {
  const values: FieldValueMap = new Map();
  if (record === null || typeof record !== "object" || Array.isArray(record)) return values;
  for (const key of Object.keys(record)) {
    const value = (record as Record<string, unknown>)[key];
    if (typeof value === "string") values.set(key, value);
  }
  return values;
}

function isBlank(value: string): boolean {
  return value.trim() === "";
}

/**
 * Merges the sources: a key takes the context's value when it is not blank, else the
 * remembered value, else the default. Blank and missing values never hide another source's.
 */
export function mergeFieldValues(context: FieldValueMap, remembered: FieldValueMap, defaults: FieldValueMap): FieldValueMap {
  const merged: FieldValueMap = new Map();
  for (const source of [defaults, remembered, context]) {
    for (const [key, value] of source) {
      if (typeof value === "string" && !isBlank(value)) merged.set(key, value);
    }
  }
  return merged;
}

/** The values of a fill: context, remembered values and defaults, the two requests at once. */
export async function fieldValues(
  profile: Profile | null | undefined,
  detail: ArchiveDetail | null | undefined,
  language: string,
  legalCase: FieldCase | null = null,
): Promise<FieldValueMap> {
  const rememberedRequest: Promise<FieldValueMap> = detail
    ? fieldsApi.memory(detail.archive.id).then(mapOfRecord, () => new Map())
    : Promise.resolve(new Map());
  const defaultsRequest: Promise<FieldValueMap> = fieldsApi.defaults().then(
    (rows) => {
      const values: FieldValueMap = new Map();
      for (const row of rows) {
        if (row && typeof row.key === "string" && typeof row.value === "string") values.set(row.key, row.value);
      }
      return values;
    },
    () => new Map(),
  );
  const [remembered, defaults] = await Promise.all([rememberedRequest, defaultsRequest]);
  return mergeFieldValues(fieldContext(profile, detail, language, new Date(), legalCase), remembered, defaults);
}

function attrText(node: JsonNode, name: string): string {
  const attrs = node.attrs;
  if (!attrs || !Object.prototype.hasOwnProperty.call(attrs, name)) return "";
  const value = attrs[name];
  return typeof value === "string" ? value : "";
}

function walkPlaceholders(node: JsonNode, change: (field: JsonNode) => JsonNode): JsonNode {
  if (node.type === "placeholder") return change(node);
  if (Array.isArray(node.content)) {
    return { ...node, content: node.content.map((child) => walkPlaceholders(child, change)) };
  }
  return node;
}

/** A copy of the document whose blank fields take the map's values; filled fields stay. */
export function fillPlaceholders(doc: JsonNode, values: FieldValueMap): JsonNode {
  return walkPlaceholders(doc, (field) => {
    if (!isBlank(attrText(field, "value"))) return field;
    const value = values.get(attrText(field, "key"));
    if (typeof value !== "string" || value === "") return field;
    return { ...field, attrs: { ...field.attrs, value } };
  });
}

/** A copy of the document with every field's value emptied; keys, labels and marks stay. */
export function clearPlaceholders(doc: JsonNode): JsonNode {
  return walkPlaceholders(doc, (field) => ({ ...field, attrs: { ...field.attrs, value: "" } }));
}
