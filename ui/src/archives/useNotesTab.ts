// What the notes tab holds: the notes of the scope shown, the composer's text (kept while the
// client is open, so that a note begun survives a visit to another tab) and the save of a new
// note, after which the list is read again.

import { useState } from "react";
import { archivesApi, caseIdOfFilter, type CaseFilter } from "../api";
import { useKeptState } from "../frame/keptDrafts";
import { failed, said, useLoad, type Said } from "../kit";
import { caseFilterLabel, type CaseName } from "./caseLabels";
import type { Note } from "./types";

export function useNotesTab(archiveId: string, caseFilter: CaseFilter, cases: readonly CaseName[] = []) {
  const [notes, setNotes] = useState<Note[]>([]);
  // Named, should it outlive the folder, by the case it would be saved in.
  const inCase = caseFilterLabel(caseFilter, cases, "");
  const [text, setText, forgetText] = useKeptState(
    "notes:composer",
    "",
    (typed) => typed.trim() !== "",
    (typed) => [
      { place: inCase === "" ? said("takenFolder.newNote") : said("takenFolder.newNoteInCase", { case: inCase }), text: typed },
    ],
  );
  const [message, setMessage] = useState<Said | null>(null);
  const [saving, setSaving] = useState(false);

  // Only the answer of the latest read is kept: a scope changed meanwhile drops older ones.
  const reload = useLoad(
    () => archivesApi.listNotes(archiveId, caseFilter),
    setNotes,
    (error) => setMessage(failed(error)),
    [archiveId, caseFilter],
  );

  const canSave = !saving && text.trim() !== "";

  const save = async () => {
    if (!canSave) return;
    setSaving(true);
    setMessage(null);
    try {
      await archivesApi.createNote(archiveId, caseIdOfFilter(caseFilter), text);
      forgetText("");
      await reload();
    } catch (error) {
      setMessage(failed(error));
    } finally {
      setSaving(false);
    }
  };

  return { notes, text, setText, message, canSave, save, reload };
}
