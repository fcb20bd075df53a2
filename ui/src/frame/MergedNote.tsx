// Said beside a field the lawyer typed into when the other computer changed it too: what the
// other computer put there, so that saving the typed text is the lawyer's informed choice.

import { useTranslation } from "react-i18next";
import type { TheirValue } from "./merged";

export interface MergedNoteProps {
  note: TheirValue<unknown> | undefined;
  /** The other computer's value as the field shows it (a number of minutes as words, say). */
  text?: string;
  /** Names the field, for the tests and the page's own look-ups. */
  field: string;
}

export function MergedNote({ note, text, field }: MergedNoteProps) {
  const { t } = useTranslation();
  if (!note) return null;
  const raw = text ?? String(note.value ?? "");
  const value = raw.trim() === "" ? t("sync.emptyValue") : raw;
  return (
    <span className="mt-1 block text-sm text-amber-800" role="status" data-merged-note={field}>
      {note.device ? t("sync.changedOn", { device: note.device, value }) : t("sync.changedElsewhere", { value })}
    </span>
  );
}
