import { describe, expect, it } from "vitest";
import type { MergedBatch } from "../api";
import { createI18n } from "../i18n";
import { withAllTables } from "../i18n/tables";
import type { Said } from "../kit";
import { keepLostWork, lostWorkNotes, mergedNote, type LostWork } from "./mergedNote";

// The note as useSay shows it: parts joined by a space, kept texts among the values said first.
function shown(text: Said, language: "es" | "en"): string {
  const i18n = withAllTables(createI18n());
  i18n.changeLanguage(language);
  const say = (said: Said): string => {
    if ("all" in said) return said.all.map(say).join(" ");
    if (!("key" in said)) return "";
    const values = Object.fromEntries(
      Object.entries(said.values ?? {}).map(([name, value]) => [
        name,
        value !== null && typeof value === "object" ? say(value as Said) : value,
      ]),
    );
    return i18n.t(said.key, values);
  };
  return say(text);
}

const work = (over: Partial<NonNullable<MergedBatch["deleted_with_work"]>[number]>) => ({
  id: "a1",
  name: "Ana Gómez",
  sessions: 0,
  billed_minutes: 0,
  notes: 0,
  documents: 0,
  ...over,
});

describe("the notes of a merge", () => {
  it.each([
    {
      name: "a computer's changes alone",
      batches: [{ device: "Laptop", changes: 3 }],
      en: ["Combined 3 changes made on Laptop."],
      es: ["Se combinaron 3 cambios hechos en Laptop."],
    },
    {
      name: "a client deleted there that held a billed session and a note done here",
      batches: [{ device: "Laptop", changes: 1, deleted_with_work: [work({ sessions: 1, billed_minutes: 12, notes: 1 })] }],
      en: [
        "Combined 1 change made on Laptop.",
        "The archive “Ana Gómez” was deleted on Laptop; it held work done here: 1 session (12 min billed) and 1 note.",
      ],
      es: [
        "Se combinó 1 cambio hecho en Laptop.",
        "El archivo «Ana Gómez» se eliminó en Laptop; tenía trabajo hecho en esta computadora: 1 sesión (12 min facturados) y 1 nota.",
      ],
    },
    {
      name: "every kind of work, counted",
      batches: [
        { device: "Laptop", changes: 4, deleted_with_work: [work({ sessions: 2, billed_minutes: 75, notes: 3, documents: 2 })] },
      ],
      en: [
        "Combined 4 changes made on Laptop.",
        "The archive “Ana Gómez” was deleted on Laptop; it held work done here: 2 sessions (1 h 15 min billed), 3 notes and 2 documents.",
      ],
      es: [
        "Se combinaron 4 cambios hechos en Laptop.",
        "El archivo «Ana Gómez» se eliminó en Laptop; tenía trabajo hecho en esta computadora: 2 sesiones (1 h 15 min facturados), 3 notas y 2 documentos.",
      ],
    },
    {
      name: "two computers, the second deleting two clients, one of them without work done here",
      batches: [
        { device: "Casa", changes: 1, deleted_with_work: [] },
        {
          device: "Laptop",
          changes: 2,
          deleted_with_work: [work({ documents: 1 }), work({ id: "c3", name: "Carla" }), work({ id: "b2", name: "Bruno", sessions: 1 })],
        },
      ],
      en: [
        "Combined 1 change made on Casa. Combined 2 changes made on Laptop.",
        "The archive “Ana Gómez” was deleted on Laptop; it held work done here: 1 document.",
        "The archive “Bruno” was deleted on Laptop; it held work done here: 1 session (0 min billed).",
      ],
      es: [
        "Se combinó 1 cambio hecho en Casa. Se combinaron 2 cambios hechos en Laptop.",
        "El archivo «Ana Gómez» se eliminó en Laptop; tenía trabajo hecho en esta computadora: 1 documento.",
        "El archivo «Bruno» se eliminó en Laptop; tenía trabajo hecho en esta computadora: 1 sesión (0 min facturados).",
      ],
    },
  ])("$name", ({ batches, en, es }) => {
    for (const [language, texts] of [["en", en], ["es", es]] as const) {
      const notes = [mergedNote(batches), ...lostWorkNotes(batches).map((note) => note.text)];
      expect(notes.map((note) => shown(note, language))).toEqual(texts);
    }
  });
});

describe("the warnings kept", () => {
  const told = (device: string, ...names: string[]) =>
    lostWorkNotes([{ device, changes: 1, deleted_with_work: names.map((name) => work({ id: name, name, notes: 1 })) }]);
  const names = (notes: readonly LostWork[]) => notes.map((note) => note.name);

  it("come after those kept, each deletion once, and nothing new keeps the same list", () => {
    const first = keepLostWork([], told("Laptop", "Ana"));
    const second = keepLostWork(first, [...told("Laptop", "Ana", "Bruno"), ...told("Casa", "Ana")]);
    expect(names(second)).toEqual(["Ana", "Bruno", "Ana"]);
    expect(keepLostWork(second, told("Laptop", "Bruno"))).toBe(second);
  });
});
