// What an export's answer tells the lawyer: where the file went and, when its PDF could not
// draw some characters, which ones, so that boxes in a client's name are seen before the file
// is sent on. Each character is named with its code too: the window may lack a font for it as
// well.

import type { ExportAnswer } from "../api";
import { said } from "./said";
import type { Message } from "./surfaces";

const code = (c: string) => `U+${(c.codePointAt(0) ?? 0).toString(16).toUpperCase().padStart(4, "0")}`;

/** The message of a written export (not null: a cancelled one says nothing). */
export function exportedMessage(answer: Exclude<ExportAnswer, null>): Message {
  if (typeof answer === "string") return { kind: "success", text: said("documents.exported", { path: answer }) };
  const named = answer.undrawn.map((c) => `${c} (${code(c)})`).join(", ");
  const chars = answer.undrawn_count > answer.undrawn.length ? `${named}, …` : named;
  return {
    kind: "info",
    text: said("documents.exportedUndrawn", { path: answer.path, count: answer.undrawn_count, chars }),
  };
}
