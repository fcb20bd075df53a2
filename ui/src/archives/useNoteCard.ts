// What one note's card holds: the draft being edited (kept while the client is open, so that an
// edit begun survives a visit to another tab), the delete question, the versions when
// shown and the failure of an action; an action done asks the list to be read again.

import { useState } from "react";
import { archivesApi } from "../api";
import { useInlineCancel } from "../frame/discardGuard";
import { useKeptState } from "../frame/keptDrafts";
import { beginning, failed, said, useVersionsToggle, type Said } from "../kit";
import type { Note, NoteRevision } from "./types";

export function useNoteCard(note: Note, onReload: () => void) {
  // The text being edited, or null while the note is only shown.
  const [edited, keepEdited, forgetEdited] = useKeptState<string | null>(
    `notes:edit:${note.id}`,
    null,
    (typed) => typed !== null && typed !== note.body,
    (typed) =>
      typed === null || typed === note.body
        ? []
        : [{ place: said("takenFolder.noteEdit", { start: beginning(note.body) }), text: typed }],
  );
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
      forgetEdited(null);
      setConfirming(false);
      shown.hide();
      onReload();
    } catch (error) {
      setMessage(failed(error));
    }
  };

  const draft = edited ?? note.body;
  const startEdit = () => keepEdited(note.body);
  // Cancel (or Escape in the text) asks first when the text was changed, as every dialog's Cancel does.
  const cancel = useInlineCancel(edited !== null && edited !== note.body, () => forgetEdited(null));

  return {
    editing: edited !== null,
    draft,
    setDraft: keepEdited,
    startEdit,
    cancelEdit: cancel.requestClose,
    cancelPrompt: cancel.prompt,
    draftKeys: cancel.text,
    editButton: cancel.opener,
    saveEdit: () => void run(() => archivesApi.updateNote(note.id, draft)),
    confirming,
    setConfirming,
    remove: () => void run(() => archivesApi.deleteNote(note.id)),
    versions: shown.versions,
    toggleVersions: () => void shown.toggle(),
    message,
  };
}
