// The template editor's note that the other computer changed the text too, while text typed
// here keeps it from taking theirs: right above the text, and stuck to the top of the dialog
// while the lawyer writes further down, where a note at the dialog's top would be out of view.

import { Info } from "lucide-react";
import { useTranslation } from "react-i18next";

/**
 * A live region from the start, so that a screen reader says the note when it comes. It sticks
 * at the dialog's very edge (above the dialog's padding), with no strip of text scrolling over it.
 */
export function BodyMergedNote({ note }: { note: { device: string | null } | null }) {
  const { t } = useTranslation();
  return (
    <div
      role="status"
      data-body-merged-note={note ? "shown" : ""}
      className={
        note
          ? "sticky -top-6 z-10 flex items-start gap-2 border-y border-amber-300 bg-amber-50 px-4 py-2 text-sm text-amber-900"
          : "sr-only"
      }
    >
      {note ? (
        <>
          <Info className="mt-px size-4 shrink-0" aria-hidden="true" />
          <span>{note.device ? t("sync.bodyChangedOn", { device: note.device }) : t("sync.bodyChangedElsewhere")}</span>
        </>
      ) : null}
    </div>
  );
}
