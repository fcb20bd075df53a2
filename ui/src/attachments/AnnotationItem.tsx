// One note in the attachment viewer's list, numbered as its marker on the file.

import { Pencil } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { Annotation } from "../api";
import { formatDateTime } from "../format";
import { BinButton, Button, TextArea } from "../kit";
import { InlineQuestion, useInlineQuestion } from "../lists";
import { anchorLabel } from "./model";
import { useAnnotationItem } from "./useAnnotationItem";

export interface AnnotationItemProps {
  annotation: Annotation;
  number: number;
  active: boolean;
  onSelect: () => void;
  onChanged: () => void;
}

/** A numbered note: its anchor (which selects it), its text or the edit of it, date, versions, edit and delete. */
export function AnnotationItem({ annotation, number, active, onSelect, onChanged }: AnnotationItemProps) {
  const { t, i18n } = useTranslation();
  const {
    cancelEdit, cancelPrompt, confirming, draft, draftKeys, editButton, editing, error, item, remove, saveEdit, setConfirming, setDraft, startEdit, toggleVersions,
    versions,
  } = useAnnotationItem(annotation, active, onChanged);
  const question = useInlineQuestion(confirming, () => setConfirming(false));

  return (
    <li
      ref={item}
      data-annotation={number}
      className={`space-y-2 rounded-2xl border bg-white p-4 shadow-sm ${
        active ? "border-amber-400 ring-2 ring-amber-200" : "border-slate-200"
      }`}
    >
      <button
        type="button"
        className="flex w-full cursor-pointer items-center gap-2 text-left text-sm font-medium text-slate-700"
        data-action="select-annotation"
        onClick={onSelect}
      >
        <span
          className={`flex size-6 shrink-0 items-center justify-center rounded-full text-xs font-bold text-white ${
            active ? "bg-amber-500" : "bg-brand-700"
          }`}
        >
          {number}
        </span>
        {anchorLabel(annotation.anchor, t)}
      </button>
      {editing ? (
        <div className="space-y-2">
          <TextArea
            rows={3}
            autoFocus
            name="annotation-edit"
            aria-label={t("notes.edit")}
            {...draftKeys}
            value={draft}
            onChange={(event) => setDraft(event.target.value)}
          />
          <div className="flex justify-end gap-2">
            <Button
              variant="ghost"
              data-action="cancel-edit"
              onClick={cancelEdit}
            >
              {t("common.cancel")}
            </Button>
            <Button
              disabled={draft.trim() === ""}
              data-action="save-edit"
              onClick={() => void saveEdit()}
            >
              {t("notes.save")}
            </Button>
          </div>
          {cancelPrompt}
        </div>
      ) : (
        <p className="text-sm break-words whitespace-pre-wrap text-slate-900" data-annotation-body="">
          {annotation.body}
        </p>
      )}
      <div className="flex flex-wrap items-center justify-between gap-2 text-xs text-slate-500">
        <span>
          {formatDateTime(annotation.updated_at, i18n.language)}
          {annotation.revision_count > 1 ? (
            <>
              {" · "}
              <button
                type="button"
                className="cursor-pointer font-medium text-brand-700 underline"
                data-action="annotation-versions"
                onClick={() => void toggleVersions()}
              >
                {t("notes.versions", { count: annotation.revision_count })}
              </button>
            </>
          ) : null}
        </span>
        {confirming ? (
          // Keyed apart: the question's buttons must not live on as edit and delete, focus and all.
          <span key="question" className="flex items-center gap-2">
            <InlineQuestion
              keys={question}
              buttonClassName="!px-3 !py-1"
              yesAction="confirm-delete-annotation"
              noAction="cancel-delete-annotation"
              onYes={() => void remove()}
            />
          </span>
        ) : editing ? null : (
          <span key="actions" className="flex items-center gap-1">
            <Button ref={editButton} variant="ghost" className="!p-1.5" title={t("notes.edit")} aria-label={t("notes.edit")} data-action="edit-annotation" onClick={startEdit}>
              <Pencil className="size-4" aria-hidden="true" />
            </Button>
            <BinButton
              ref={question.ask}
              className="!p-1.5"
              label={t("notes.delete")}
              data-action="delete-annotation"
              onClick={() => setConfirming(true)}
            />
          </span>
        )}
      </div>
      {error !== null ? (
        <p className="text-sm text-red-700" role="alert">
          {error}
        </p>
      ) : null}
      {versions !== null ? (
        <ol className="space-y-2 border-t border-slate-100 pt-2" data-annotation-versions="">
          {versions.map((version, i) => (
            <li key={version.id} className="text-xs text-slate-600">
              <span className="font-medium">
                {t("notes.version", { n: i + 1 })} · {formatDateTime(version.created_at, i18n.language)}
              </span>
              <p className="break-words whitespace-pre-wrap text-slate-800">{version.body}</p>
            </li>
          ))}
        </ol>
      ) : null}
    </li>
  );
}
