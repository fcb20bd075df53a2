// The notes tab of the open archive: the composer of a new note and the notes of the scope shown.

import { Plus } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { CaseFilter } from "../api";
import { Alert, Button, Card, TextArea, useSay } from "../kit";
import { caseLabel, type CaseName } from "./caseLabels";
import { NoteCard } from "./NoteCard";
import type { Note } from "./types";
import { useNotesTab } from "./useNotesTab";

export interface NotesTabProps {
  archiveId: string;
  caseFilter: CaseFilter;
  cases: readonly CaseName[];
}

/** The label a note's card shows: its case's, only while every scope is listed. */
export function noteCaseLabel(note: Note, caseFilter: CaseFilter, cases: readonly CaseName[]): string | null {
  if (caseFilter !== "all" || note.case_id === null) return null;
  const found = cases.find((c) => c.id === note.case_id);
  return found ? caseLabel(found) : null;
}

/** The notes of the open archive: the composer and the list. */
export function NotesTab({ archiveId, caseFilter, cases }: NotesTabProps) {
  const { t } = useTranslation();
  const say = useSay();
  const { notes, text, setText, message, canSave, save, reload } = useNotesTab(archiveId, caseFilter, cases);

  return (
    <div className="space-y-4" data-notes-tab="">
      <Card className="!p-4">
        <TextArea
          rows={3}
          name="note-composer"
          aria-label={t("notes.placeholder")}
          placeholder={t("notes.placeholder")}
          value={text}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
              event.preventDefault();
              void save();
            }
          }}
        />
        <div className="mt-2 flex items-center justify-between gap-2">
          <span className="text-xs text-slate-500">Ctrl/⌘ + Enter</span>
          <Button disabled={!canSave} data-action="add-note" onClick={() => void save()}>
            <Plus className="size-4" aria-hidden="true" />
            {t("notes.add")}
          </Button>
        </div>
      </Card>
      {message !== null ? <Alert kind="error">{say(message)}</Alert> : null}
      {notes.length === 0 ? (
        <p className="py-6 text-center text-slate-500">{t("notes.empty")}</p>
      ) : (
        <div className="space-y-3">
          {notes.map((note) => (
            <NoteCard
              key={`${note.id}|${note.updated_at}`}
              note={note}
              caseLabel={noteCaseLabel(note, caseFilter, cases)}
              onReload={() => void reload()}
            />
          ))}
        </div>
      )}
    </div>
  );
}
