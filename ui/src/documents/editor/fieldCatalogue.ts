// The vocabulary the editor shares with the documents screens: the editor's document as JSON,
// the standard field keys with their two labels, and which keys a default may fill. The rules
// that give a field its value build on it in ../fields.ts.

export type Lang = "es" | "en";

/** An editor document node as JSON (a `doc`, a block, an inline). */
export interface JsonNode {
  type?: string;
  attrs?: Record<string, unknown>;
  content?: JsonNode[];
  marks?: { type: string; attrs?: Record<string, unknown> }[];
  text?: string;
  [other: string]: unknown;
}

/** The standard keys in the order of the insert-field menu, with their two labels. */
export const fieldCatalogue: readonly { key: string; es: string; en: string }[] = [
  { key: "lawyer.full_name", es: "Nombre del abogado", en: "Attorney's name" },
  { key: "lawyer.firm_name", es: "Bufete", en: "Law firm" },
  { key: "lawyer.bar_number", es: "Núm. de colegiado", en: "Bar number" },
  { key: "lawyer.email", es: "Correo del abogado", en: "Attorney's email" },
  { key: "lawyer.address", es: "Dirección del bufete", en: "Office address" },
  { key: "lawyer.phone", es: "Teléfono del bufete", en: "Office phone" },
  { key: "client.name", es: "Nombre del cliente", en: "Client's name" },
  { key: "client.first_name", es: "Nombre(s) del cliente", en: "Client's first name" },
  { key: "client.last_name", es: "Apellidos del cliente", en: "Client's last name" },
  { key: "client.id_number", es: "Identificación del cliente", en: "Client's ID number" },
  { key: "client.date_of_birth", es: "Fecha de nacimiento", en: "Date of birth" },
  { key: "client.address", es: "Dirección del cliente", en: "Client's address" },
  { key: "client.phone", es: "Teléfono del cliente", en: "Client's phone" },
  { key: "client.email", es: "Correo del cliente", en: "Client's email" },
  { key: "client.occupation", es: "Ocupación del cliente", en: "Client's occupation" },
  { key: "entity.legal_name", es: "Razón social", en: "Legal name" },
  { key: "entity.entity_type", es: "Tipo de entidad", en: "Entity type" },
  { key: "entity.registration_number", es: "Núm. de registro", en: "Registration number" },
  { key: "entity.tax_id", es: "Núm. patronal / fiscal", en: "Tax ID" },
  { key: "entity.representative_name", es: "Representante", en: "Representative" },
  { key: "entity.representative_title", es: "Cargo del representante", en: "Representative's title" },
  { key: `archive.reference`, es: "Núm. de caso", en: "Case number" },
  { key: "case.title", es: "Asunto del caso", en: "Case title" },
  { key: "date.today", es: "Fecha de hoy", en: "Today's date" },
];

const catalogueByKey = new Map(fieldCatalogue.map((entry) => [entry.key, entry]));

/** The language of fills and labels for an interface language: "en" only for exactly "en". */
export function fillLanguage(language: string): Lang {
  return language === "en" ? "en" : "es";
}

/** A field's label: the catalogue's, else the key without one leading "custom.". */
export function fieldLabel(key: string, language: string): string {
  const entry = catalogueByKey.get(key);
  if (entry && (language === "es" || language === "en")) return entry[language];
  return key.startsWith("custom.") ? key.slice("custom.".length) : key;
}

/** Keys that no context value supplies, so a default may give them a value. */
export function canBeDefault(key: string): boolean {
  return key.startsWith("custom.") || key === "lawyer.address" || key === "lawyer.phone";
}
