// What an export's answer tells the lawyer: where the file went and, when its PDF could not
// draw some characters, which ones, so that boxes in a client's name are seen before the file
// is sent on. Each character is named with its code too: the window may lack a font for it as
// well.

import type { ExportAnswer } from "../api";
import { said, type Said } from "./said";
import type { Message } from "./surfaces";

/** What one written file, or one exported archive's documents, could not draw. */
export interface Undrawn {
  undrawn?: string[];
  undrawn_count?: number;
}

const code = (c: string) => `U+${(c.codePointAt(0) ?? 0).toString(16).toUpperCase().padStart(4, "0")}`;
const codeOrder = (a: string, b: string) => (a.codePointAt(0) ?? 0) - (b.codePointAt(0) ?? 0);

/** The message of a done export, `done`, with what its files could not draw: a success when all was drawn. */
export function withUndrawn(done: Said, files: Undrawn[]): Message {
  const named = [...new Set(files.flatMap((f) => f.undrawn ?? []))].sort(codeOrder);
  if (named.length === 0) return { kind: "success", text: done };
  // Files name a few each: what is counted beyond them is not known apart, so the count is the
  // least there were.
  const count = Math.max(named.length, ...files.map((f) => f.undrawn_count ?? 0));
  const more = files.some((f) => (f.undrawn_count ?? 0) > (f.undrawn?.length ?? 0));
  const chars = named.map((c) => `${c} (${code(c)})`).join(", ") + (more ? ", …" : "");
  return { kind: "info", text: { all: [done, said("documents.undrawn", { count, chars })] } };
}

/** The message of a written export (not null: a cancelled one says nothing). */
export function exportedMessage(answer: Exclude<ExportAnswer, null>): Message {
  if (typeof answer === "string") return withUndrawn(said("documents.exported", { path: answer }), []);
  return withUndrawn(said("documents.exported", { path: answer.path }), [answer]);
}
