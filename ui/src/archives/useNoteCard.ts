// What one note's card holds: the draft being edited, the delete question, the versions when
// shown and the failure of an action; an action done asks the list to be read again.

import { useState } from "react";
import { archivesApi } from "../api";
import { failed, useVersionsToggle, type Said } from "../kit";
import type { Note, NoteRevision } from "./types";

export function useNoteCard(note: Note, onReload: () => void) {
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(note.body);
  const [confirming, setConfirming] = useState(false);
  const [message, setMessage] = useState<Said | null>(null);
  const shown = useVersionsToggle<NoteRevision>(
    () => archivesApi.noteRevisions(note.id),
    (error) => setMessage(failed(error)),
  );

  const run = async (action: () => Promise<unknown>) => {
    setMessage(null);
    try {
      await action();
      setEditing(false);
      setConfirming(false);
      shown.hide();
      onReload();
    } catch (error) {
      setMessage(failed(error));
    }
  };

  const startEdit = () => {
    setDraft(note.body);
    setEditing(true);
  };
  const cancelEdit = () => {
    setEditing(false);
    setDraft(note.body);
  };

  return {
    editing,
    draft,
    setDraft,
    startEdit,
    cancelEdit,
    saveEdit: () => void run(() => archivesApi.updateNote(note.id, draft)),
    confirming,
    setConfirming,
    remove: () => void run(() => archivesApi.deleteNote(note.id)),
    versions: shown.versions,
    toggleVersions: () => void shown.toggle(),
    message,
  };
}
