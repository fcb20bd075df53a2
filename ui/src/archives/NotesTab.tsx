import { Pencil, Plus, Trash } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { archivesApi, caseIdOfFilter, type CaseFilter } from "../api";
import { formatDateTime } from "../format";
import { Alert, Button, Card, TextArea, failed, useSay, type Said } from "../kit";
import { caseLabel, type CaseName } from "./caseLabels";
import type { Note, NoteRevision } from "./types";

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
  const [notes, setNotes] = useState<Note[]>([]);
  const [text, setText] = useState("");
  const [message, setMessage] = useState<Said | null>(null);
  const [saving, setSaving] = useState(false);

  // Only the answer of the latest read is kept: a scope changed meanwhile drops older ones.
  const latest = useRef(0);
  const load = useCallback(async () => {
    const ticket = ++latest.current;
    try {
      const answer = await archivesApi.listNotes(archiveId, caseFilter);
      if (ticket === latest.current) setNotes(answer);
    } catch (error) {
      if (ticket === latest.current) setMessage(failed(error));
    }
  }, [archiveId, caseFilter]);

  useEffect(() => {
    void load();
  }, [load]);

  const canSave = !saving && text.trim() !== "";

  const save = async () => {
    if (!canSave) return;
    setSaving(true);
    setMessage(null);
    try {
      await archivesApi.createNote(archiveId, caseIdOfFilter(caseFilter), text);
      setText("");
      await load();
    } catch (error) {
      setMessage(failed(error));
    } finally {
      setSaving(false);
    }
  };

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
              onReload={() => void load()}
            />
          ))}
        </div>
      )}
    </div>
  );
}

export interface NoteCardProps {
  note: Note;
  caseLabel: string | null;
  onReload: () => void;
}

/** One note: its text, dates and versions, edit and delete. */
export function NoteCard({ note, caseLabel: label, onReload }: NoteCardProps) {
  const { t, i18n } = useTranslation();
  const say = useSay();
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(note.body);
  const [confirming, setConfirming] = useState(false);
  const [versions, setVersions] = useState<NoteRevision[] | null>(null);
  const [message, setMessage] = useState<Said | null>(null);
  const edited = note.revision_count > 1;

  const run = async (action: () => Promise<unknown>) => {
    setMessage(null);
    try {
      await action();
      setEditing(false);
      setConfirming(false);
      setVersions(null);
      onReload();
    } catch (error) {
      setMessage(failed(error));
    }
  };

  const toggleVersions = async () => {
    if (versions !== null) {
      setVersions(null);
      return;
    }
    try {
      const answer = await archivesApi.noteRevisions(note.id);
      setVersions(answer);
    } catch (error) {
      setMessage(failed(error));
    }
  };

  return (
    <Card className="!p-4" data-note={note.id}>
      {editing ? (
        <div className="space-y-2">
          <TextArea
            rows={5}
            autoFocus
            name="note-draft"
            aria-label={t("notes.edit")}
            value={draft}
            onChange={(event) => setDraft(event.target.value)}
          />
          <div className="flex gap-2">
            <Button
              disabled={draft.trim() === ""}
              data-action="save-note"
              onClick={() => void run(() => archivesApi.updateNote(note.id, draft))}
            >
              {t("notes.save")}
            </Button>
            <Button
              variant="ghost"
              onClick={() => {
                setEditing(false);
                setDraft(note.body);
              }}
            >
              {t("common.cancel")}
            </Button>
          </div>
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
                onClick={() => void toggleVersions()}
              >
                {versions !== null ? t("notes.hideVersions") : t("notes.versions", { count: note.revision_count })}
              </button>
            </>
          ) : null}
        </div>
        {!editing ? (
          confirming ? (
            <div className="flex items-center gap-1">
              <span>{t("notes.confirmDelete")}</span>
              <Button
                variant="secondary"
                className="!px-2.5 !py-1 text-sm !text-red-700"
                data-action="confirm-delete-note"
                onClick={() => void run(() => archivesApi.deleteNote(note.id))}
              >
                {t("notes.yes")}
              </Button>
              <Button variant="ghost" className="!px-2.5 !py-1 text-sm" onClick={() => setConfirming(false)}>
                {t("notes.no")}
              </Button>
            </div>
          ) : (
            <div className="flex items-center gap-1">
              <Button
                variant="ghost"
                className="!px-2.5 !py-1 text-sm"
                data-action="edit-note"
                onClick={() => {
                  setDraft(note.body);
                  setEditing(true);
                }}
              >
                <Pencil className="size-3.5" aria-hidden="true" />
                {t("notes.edit")}
              </Button>
              <Button
                variant="ghost"
                className="!px-2.5 !py-1 text-sm !text-red-700"
                data-action="delete-note"
                onClick={() => setConfirming(true)}
              >
                <Trash className="size-3.5" aria-hidden="true" />
                {t("notes.delete")}
              </Button>
            </div>
          )
        ) : null}
      </div>
      {versions !== null ? (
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
      ) : null}
      {message !== null ? (
        <div className="mt-3">
          <Alert kind="error">{say(message)}</Alert>
        </div>
      ) : null}
    </Card>
  );
}
