import { describe, expect, it } from "vitest";
import { createI18n } from "../i18n";
import { withAllTables } from "../i18n/tables";
import { activityLineTexts, eventLabel, integrityOutcome, type EventEntry } from "./labels";

function lookup(language: "es" | "en") {
  const i18n = withAllTables(createI18n());
  i18n.changeLanguage(language);
  return { t: i18n.t, exists: (key: string) => i18n.exists(key) };
}

const entry = (over: Partial<EventEntry>): EventEntry => ({
  seq: 1,
  at: "2025-03-04T10:11:12Z",
  kind: "note_created",
  archive_id: "a",
  session_id: null,
  ref_id: null,
  payload: {},
  ...over,
});

const cases = [{ id: "c3", number: 3, title: "Custody" }];

describe("eventLabel", () => {
  it.each([
    ["archive_created", "es", "Archivo creado"],
    ["session_closed", "en", "Archive closed"],
    ["case_summarized", "en", "Case summary created"],
    ["some_future_kind", "es", "some_future_kind"],
    ["event.archive_created", "en", "event.archive_created"],
    ["cases:status", "en", "cases:status"],
    ["<b>x</b>", "en", "<b>x</b>"],
    ["", "es", ""],
  ] as const)("%s in %s reads %s", (kind, language, label) => {
    const { t, exists } = lookup(language);
    expect(eventLabel(kind, t, exists)).toBe(label);
  });
});

describe("activityLineTexts", () => {
  it("names the case and the statuses of a status change", () => {
    const { t, exists } = lookup("en");
    const line = activityLineTexts(
      entry({ kind: "case_status_changed", ref_id: "c3", payload: { from: "open", to: "closed" } }),
      cases,
      t,
      exists,
    );
    expect(line.label + line.caseSuffix).toBe("Case status changed · #3 Custody: Open → Closed");
  });

  it.each([
    ["es", { kind: "attachment_added", ref_id: "f1", ref_name: "contrato.pdf" }, "Archivo adjuntado", " · contrato.pdf"],
    ["en", { kind: "attachment_deleted", ref_id: "f1", ref_name: "foto <1>.jpg" }, "File deleted", " · foto <1>.jpg"],
    ["es", { kind: "attachment_added", ref_id: "gone", ref_name: null }, "Archivo adjuntado", null],
    ["es", { kind: "attachment_added", ref_id: "f1", ref_name: "" }, "Archivo adjuntado", null],
    ["es", { kind: "attachment_added", ref_id: "f1" }, "Archivo adjuntado", null],
    ["es", { kind: "note_created", ref_id: "f1", ref_name: "contrato.pdf" }, "Nota creada", null],
  ] as const)("in %s, %j names the file when the answer does", (lang, over, label, suffix) => {
    const { t, exists } = lookup(lang);
    expect(activityLineTexts(entry(over), cases, t, exists)).toEqual({ label, caseSuffix: suffix });
  });

  it("shows the deleted-case text for a case no longer listed", () => {
    const { t, exists } = lookup("es");
    const line = activityLineTexts(entry({ kind: "case_created", ref_id: "gone" }), cases, t, exists);
    expect(line).toEqual({ label: "Caso creado", caseSuffix: " · Caso eliminado" });
  });

  it.each([
    ["a null payload", null],
    ["one status missing", { from: "open" }],
    ["statuses that are not texts", { from: 1, to: ["closed"] }],
    ["an array payload", ["open", "closed"]],
  ])("leaves the status part out for %s", (_name, payload) => {
    const { t, exists } = lookup("en");
    const line = activityLineTexts(entry({ kind: "case_status_changed", ref_id: "c3", payload }), cases, t, exists);
    expect(line.caseSuffix).toBe(" · #3 Custody");
  });

  it("shows an unknown status as its text", () => {
    const { t, exists } = lookup("en");
    const line = activityLineTexts(
      entry({ kind: "case_status_changed", ref_id: "c3", payload: { from: "open", to: "archived.x" } }),
      cases,
      t,
      exists,
    );
    expect(line.caseSuffix).toBe(" · #3 Custody: Open → archived.x");
  });

  it("adds nothing to other kinds", () => {
    const { t, exists } = lookup("en");
    expect(activityLineTexts(entry({ kind: "note_revised", ref_id: "c3" }), cases, t, exists)).toEqual({
      label: "Note revised",
      caseSuffix: null,
    });
  });
});

describe("integrityOutcome", () => {
  const errorText = (error: unknown) => `error:${(error as { code: string }).code}`;

  it.each([
    ["an empty log", "en", { ok: true, entries: 0, first_invalid_seq: null }, "success", "Log intact: 0 entries verified."],
    ["an intact log", "es", { ok: true, entries: 12, first_invalid_seq: null }, "success", "Registro íntegro: 12 entradas verificadas."],
    [
      "an altered log",
      "es",
      { ok: false, entries: 4, first_invalid_seq: 5 },
      "error",
      "¡Atención! El registro fue alterado a partir de la entrada 5.",
    ],
  ] as const)("%s (%s)", (_name, language, answer, kind, text) => {
    const { t } = lookup(language);
    expect(integrityOutcome({ answer }, t, errorText)).toEqual({ kind, text });
  });

  it("a failed verification is an error with the error's text", () => {
    const { t } = lookup("en");
    expect(integrityOutcome({ failure: { code: "locked" } }, t, errorText)).toEqual({
      kind: "error",
      text: "error:locked",
    });
  });
});
