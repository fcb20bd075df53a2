// One note of the open archive as a card: its text (or the draft being edited), its case and
// dates, its earlier versions when asked for, and its edit and delete.

import { Pencil } from "lucide-react";
import type { RefObject } from "react";
import { useTranslation } from "react-i18next";
import { formatDateTime } from "../format";
import { Alert, BinButton, Button, Card, TextArea, useSay } from "../kit";
import { InlineQuestion, useInlineQuestion } from "../lists";
import type { Note, NoteRevision } from "./types";
import { useNoteCard } from "./useNoteCard";

export interface NoteCardProps {
  note: Note;
  caseLabel: string | null;
  onReload: () => void;
}

/** One note: its text, dates and versions, edit and delete. */
export function NoteCard({ note, caseLabel: label, onReload }: NoteCardProps) {
  const { t, i18n } = useTranslation();
  const say = useSay();
  const card = useNoteCard(note, onReload);
  const { versions } = card;
  const edited = note.revision_count > 1;

  return (
    <Card className="!p-4" data-note={note.id}>
      {card.editing ? (
        <div className="space-y-2">
          <TextArea
            rows={5}
            autoFocus
            name="note-draft"
            aria-label={t("notes.edit")}
            {...card.draftKeys}
            value={card.draft}
            onChange={(event) => card.setDraft(event.target.value)}
          />
          <div className="flex gap-2">
            <Button disabled={card.draft.trim() === ""} data-action="save-note" onClick={card.saveEdit}>
              {t("notes.save")}
            </Button>
            <Button variant="ghost" data-action="cancel-note-edit" onClick={card.cancelEdit}>
              {t("common.cancel")}
            </Button>
          </div>
          {card.cancelPrompt}
        </div>
      ) : (
        <p className="break-words whitespace-pre-wrap text-slate-800" data-note-body="">
          {note.body}
        </p>
      )}
      <div className="mt-3 flex flex-wrap items-center justify-between gap-2 text-xs text-slate-500">
        <div className="flex flex-wrap items-center gap-1.5">
          {label !== null ? (
            <span className="rounded-full bg-brand-50 px-2 py-0.5 text-brand-800" data-note-case="">
              {label}
            </span>
          ) : null}
          <span>
            {edited
              ? t("notes.edited", { date: formatDateTime(note.updated_at, i18n.language) })
              : t("notes.created", { date: formatDateTime(note.created_at, i18n.language) })}
          </span>
          {edited ? (
            <>
              <span aria-hidden="true">·</span>
              <button
                type="button"
                className="cursor-pointer text-brand-700 underline-offset-2 hover:underline"
                data-action="note-versions"
                onClick={card.toggleVersions}
              >
                {versions !== null ? t("notes.hideVersions") : t("notes.versions", { count: note.revision_count })}
              </button>
            </>
          ) : null}
        </div>
        {!card.editing ? (
          <NoteActions
            editButton={card.editButton}
            confirming={card.confirming}
            onConfirming={card.setConfirming}
            onEdit={card.startEdit}
            onDelete={card.remove}
          />
        ) : null}
      </div>
      {versions !== null ? <NoteVersions versions={versions} /> : null}
      {card.message !== null ? (
        <div className="mt-3">
          <Alert kind="error">{say(card.message)}</Alert>
        </div>
      ) : null}
    </Card>
  );
}

/** Edit and delete, or the question whether to delete (Escape answers no). */
function NoteActions({
  editButton,
  confirming,
  onConfirming,
  onEdit,
  onDelete,
}: {
  editButton: RefObject<HTMLButtonElement | null>;
  confirming: boolean;
  onConfirming: (confirming: boolean) => void;
  onEdit: () => void;
  onDelete: () => void;
}) {
  const { t } = useTranslation();
  const keys = useInlineQuestion(confirming, () => onConfirming(false));
  if (confirming) {
    return (
      <div className="flex items-center gap-1">
        <InlineQuestion
          keys={keys}
          question={t("notes.confirmDelete")}
          buttonClassName="!px-2.5 !py-1 text-sm"
          yesClassName="!text-red-700"
          yesAction="confirm-delete-note"
          onYes={onDelete}
        />
      </div>
    );
  }
  return (
    <div className="flex items-center gap-1">
      <Button ref={editButton} variant="ghost" className="!px-2.5 !py-1 text-sm" data-action="edit-note" onClick={onEdit}>
        <Pencil className="size-3.5" aria-hidden="true" />
        {t("notes.edit")}
      </Button>
      <BinButton
        ref={keys.ask}
        className="!px-2.5 !py-1 text-sm !text-red-700"
        label={t("notes.delete")}
        labelShown
        data-action="delete-note"
        onClick={() => onConfirming(true)}
      />
    </div>
  );
}

/** The note's earlier versions, oldest first. */
function NoteVersions({ versions }: { versions: readonly NoteRevision[] }) {
  const { t, i18n } = useTranslation();
  return (
    <ol className="mt-3 space-y-2 border-l-2 border-slate-200 pl-3" data-note-versions="">
      {versions.map((revision, index) => (
        <li key={revision.id}>
          <p className="text-xs font-medium text-slate-500">
            {t("notes.version", { n: index + 1 })} · {formatDateTime(revision.created_at, i18n.language)}
          </p>
          <p className="break-words whitespace-pre-wrap text-sm text-slate-700">{revision.body}</p>
        </li>
      ))}
    </ol>
  );
}
