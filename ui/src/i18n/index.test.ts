import { describe, expect, it } from "vitest";
import { createI18n } from ".";
import { messages } from "./tables";

function flatten(node: object, prefix = ""): string[] {
  return Object.entries(node).flatMap(([name, value]) =>
    typeof value === "string" ? [prefix + name] : flatten(value as object, `${prefix}${name}.`),
  );
}

const esKeys = flatten(messages.es);
const enKeys = flatten(messages.en);

const pluralBases = [
  "home.notesCount", "home.activeCases", "notes.versions", "history.edited", "close.closeSelected",
  "editor.missing", "attachments.added", "attachments.duplicates.title", "attachments.duplicates.question",
  "attachments.duplicates.addAnyway", "attachments.duplicates.onlyNew", "reports.sessionsCount",
  "reports.adjustedSummary", "backup.contents", "research.results", "research.resultsShown",
  "research.citedBy", "research.pages", "research.freeFilings", "research.quoteCount", "research.revisions",
  "clientSearch.cases", "lockout.afterMinutes", "lockout.afterHours", "bulk.selected", "bulk.deleted",
  "bulk.confirmTitle", "bulk.confirm", "preview.rows", "preview.showing", "sync.merged", "sync.heldSessions", "sync.heldNotes",
  "sync.heldDocuments", "backupLight.stale", "exportsUntidied.kept", "exportsUntidied.keptMore",
  "documents.undrawn",
];

describe("message tables", () => {
  it("hold the same keys in the same order in Spanish and English", () => {
    expect(enKeys).toEqual(esKeys);
    expect(Object.keys(messages.en)).toEqual(Object.keys(messages.es));
  });

  it("hold 1029 keys in 48 namespaces, nested at most two levels below the namespace", () => {
    expect(esKeys).toHaveLength(1029);
    expect(Object.keys(messages.es)).toHaveLength(48);
    expect(esKeys.every((k) => k.split(".").length <= 3)).toBe(true);
  });

  it("texts are one non-empty line without markup characters, with the same placeholders in both languages", () => {
    const get = (table: object, key: string) =>
      key.split(".").reduce<unknown>((node, name) => (node as Record<string, unknown>)[name], table) as string;
    for (const key of esKeys) {
      const es = get(messages.es, key);
      const en = get(messages.en, key);
      for (const text of [es, en]) {
        expect(text, key).not.toBe("");
        expect(text, key).not.toMatch(/[<>&\n]/);
      }
      const names = (s: string) => [...s.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();
      expect(names(en), key).toEqual(names(es));
    }
  });

  it("name the lawyer's computer with one term in Spanish", () => {
    const get = (key: string) =>
      key.split(".").reduce<unknown>((node, name) => (node as Record<string, unknown>)[name], messages.es) as string;
    expect(esKeys.filter((key) => /\b(este|ese|otro|del|al) equipo\b/i.test(get(key)))).toEqual([]);
    // Of Latin America: "computadora".
    expect(esKeys.filter((key) => /\bordenador(es)?\b/i.test(get(key)))).toEqual([]);
  });

  it("write each counted text as exactly a _one and an _other form", () => {
    for (const base of pluralBases) {
      expect(esKeys, base).toContain(`${base}_one`);
      expect(esKeys, base).toContain(`${base}_other`);
    }
    const forms = esKeys.filter((k) => /_(one|other|zero|two|few|many)$/.test(k));
    expect(forms).toHaveLength(pluralBases.length * 2);
  });
});

describe("loading", () => {
  it("holds only Spanish until another language is chosen, and that one's texts once the change resolves", async () => {
    const i18n = createI18n();
    expect(i18n.hasResourceBundle("en", "translation")).toBe(false);
    const changed = i18n.changeLanguage("en");
    // Until its table is in, the language stays what it was: nothing shows in a mix.
    expect(i18n.language).toBe("es");
    expect(i18n.t("common.retry")).toBe(messages.es.common.retry);
    await changed;
    expect(i18n.language).toBe("en");
    expect(i18n.t("common.retry")).toBe(messages.en.common.retry);
    await i18n.changeLanguage("es");
    expect(i18n.t("common.retry")).toBe(messages.es.common.retry);
  });

  it("reads the fallback's texts in a language of no table", async () => {
    const i18n = createI18n();
    await i18n.changeLanguage("fr");
    expect(i18n.t("common.retry")).toBe(messages.es.common.retry);
  });
});

describe("lookup", () => {
  it("resolves keys whose last name begins with a digit", () => {
    const i18n = createI18n();
    expect(i18n.t("list.periods.7d")).toBe("Últimos 7 días");
    expect(i18n.t("list.periods.30d")).toBe("Últimos 30 días");
  });

  it("fills placeholders and leaves a missing one as written", async () => {
    const i18n = createI18n();
    expect(i18n.t("list.showing", { shown: 3, total: 10 })).toBe("Se muestran 3 de 10.");
    expect(i18n.t("list.showing", { shown: 3 })).toBe("Se muestran 3 de {{total}}.");
    await i18n.changeLanguage("en");
    expect(i18n.t("list.showing", { shown: 3, total: 10 })).toBe("Showing 3 of 10.");
  });

  it.each([
    ["es", 1, "Copia de hace 1 día"],
    ["es", 2, "Copia de hace 2 días"],
    ["es", 0, "Copia de hace 0 días"],
    ["es", 1_000_000, "Copia de hace 1000000 días"],
    ["es", 1.5, "Copia de hace 1.5 días"],
    ["en", 1, "Backup 1 day old"],
    ["en", 2, "Backup 2 days old"],
    ["en", 1_000_000, "Backup 1000000 days old"],
  ])("in %s a count of %d chooses the table's own form", async (lang, count, text) => {
    const i18n = createI18n();
    await i18n.changeLanguage(lang);
    expect(i18n.t("backupLight.stale", { count })).toBe(text);
  });

  it("a text without plural forms asked for with a count is its single text", async () => {
    const i18n = createI18n();
    expect(i18n.t("backupLight.off", { count: 0 })).toBe("Sin copia en la nube");
    await i18n.changeLanguage("en");
    expect(i18n.t("backupLight.off", { count: 0 })).toBe("No cloud backup");
  });

  it("shows the password minimum with the value passed", async () => {
    const i18n = createI18n();
    expect(i18n.t("validation.passwordMin", { min: 10 })).toBe("Mínimo 10 caracteres");
    await i18n.changeLanguage("en");
    expect(i18n.t("validation.passwordMin", { min: 10 })).toBe("At least 10 characters");
  });

  it("falls back to Spanish for a text English lacks, and to the key when neither has it", async () => {
    const i18n = createI18n();
    i18n.addResource("es", "translation", "common.onlySpanish", "Solo español");
    await i18n.changeLanguage("en");
    expect(i18n.t("common.onlySpanish")).toBe("Solo español");
    expect(i18n.t("event.unknown_kind")).toBe("event.unknown_kind");
    expect(i18n.exists("event.unknown_kind")).toBe(false);
    expect(i18n.exists("errors.not_found")).toBe(true);
  });

  it("inserts values unescaped (the page renders text, never markup)", () => {
    const i18n = createI18n();
    expect(i18n.t("sync.failed", { reason: "A & B" })).toContain("A & B");
  });
});
