// The frame's notes of sync passes: a warning for each client deleted on another computer that
// held work done here, each kept until the lawyer dismisses it, and below them the latest note of
// a pass (what it combined, or why it failed), which the next pass replaces.

import { X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Alert, type Message, useSay } from "../kit";
import type { LostWork } from "./mergedNote";

export interface SyncNotesProps {
  lostWork: readonly LostWork[];
  onDismiss: (key: string) => void;
  latest: Message | null;
}

export function SyncNotes({ lostWork, onDismiss, latest }: SyncNotesProps) {
  const { t } = useTranslation();
  const say = useSay();
  if (lostWork.length === 0 && latest === null) return null;
  return (
    <div className="mx-auto max-w-5xl space-y-3 px-6 pt-6">
      {lostWork.map((note) => (
        <div key={note.key} data-lost-work-note="">
          <Alert kind="warning">
            <div className="flex items-start gap-3">
              <p className="min-w-0 flex-1">{say(note.text)}</p>
              <button
                type="button"
                className="-m-1 cursor-pointer rounded p-1 hover:bg-amber-100 focus-visible:outline-2 focus-visible:outline-amber-700"
                aria-label={t("sync.dismissLostWork", { name: note.name })}
                title={t("sync.dismissLostWork", { name: note.name })}
                data-action="dismiss-lost-work"
                onClick={() => onDismiss(note.key)}
              >
                <X className="size-4" aria-hidden="true" />
              </button>
            </div>
          </Alert>
        </div>
      ))}
      {latest ? (
        <div data-sync-note={latest.kind}>
          <Alert kind={latest.kind}>{say(latest.text)}</Alert>
        </div>
      ) : null}
    </div>
  );
}
