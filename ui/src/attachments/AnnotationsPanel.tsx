import { Pencil, Pin, Plus, Trash2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { attachmentsApi, type Annotation, type AnnotationAnchor, type AnnotationRevision } from "../api";
import { useErrorText } from "../errors/useErrorText";
import { formatDateTime } from "../format";
import { Button, Card, TextArea } from "../kit";
import { anchorLabel, formatMediaTime } from "./model";

export interface AnnotationsPanelProps {
  annotations: readonly Annotation[];
  activeId: string | null;
  /** The anchor of the note being composed, or null. */
  pending: AnnotationAnchor | null;
  /** Changes with every new pending anchor. */
  pendingSerial: number;
  /** The playing position, for recordings; null for other kinds. */
  currentTime: number | null;
  /** What a note can be pinned to besides the whole file: areas (images, PDFs), moments or nothing. */
  anchors: "regions" | "moments" | "none";
  onNoteAtTime: () => void;
  onGeneralNote: () => void;
  onCreate: (body: string) => Promise<void>;
  onCancelPending: () => void;
  onSelect: (annotation: Annotation) => void;
  /** Called after an edit or delete succeeded. */
  onChanged: () => void;
}

/** The file's notes: the anchor buttons, the composer and the numbered list. */
export function AnnotationsPanel(props: AnnotationsPanelProps) {
  const { annotations, activeId, pending, currentTime } = props;
  const { t } = useTranslation();
  return (
    <div className="space-y-4" data-annotations-panel="">
      <Card className="space-y-3 !p-4">
        <h2 className="font-semibold text-brand-900">{t("annotations.title")}</h2>
        <p className="text-sm text-slate-600" data-annotations-hint={props.anchors}>
          {t(props.anchors === "regions" ? "annotations.hintRegions" : props.anchors === "moments" ? "annotations.hintMoments" : "annotations.hintFile")}
        </p>
        <div className="flex flex-wrap gap-2">
          {currentTime !== null ? (
            <Button variant="secondary" data-note-at-time="" onClick={props.onNoteAtTime}>
              <Pin className="size-4" aria-hidden="true" />
              {t("annotations.noteAt", { time: formatMediaTime(currentTime) })}
            </Button>
          ) : null}
          <Button variant="secondary" data-action="general-note" onClick={props.onGeneralNote}>
            <Plus className="size-4" aria-hidden="true" />
            {t("annotations.general")}
          </Button>
        </div>
      </Card>
      {pending !== null ? (
        <Composer
          key={props.pendingSerial}
          label={anchorLabel(pending, t)}
          onSave={props.onCreate}
          onCancel={props.onCancelPending}
        />
      ) : null}
      {annotations.length === 0 && pending === null ? (
        <p className="text-center text-sm text-slate-500">{t("annotations.none")}</p>
      ) : null}
      <ol className="space-y-3">
        {annotations.map((annotation, i) => (
          <AnnotationItem
            key={`${annotation.id}|${annotation.updated_at}`}
            annotation={annotation}
            number={i + 1}
            active={annotation.id === activeId}
            onSelect={() => props.onSelect(annotation)}
            onChanged={props.onChanged}
          />
        ))}
      </ol>
    </div>
  );
}

// A new pending anchor remounts the composer (its key), which empties its text and error.
function Composer({ label, onSave, onCancel }: { label: string; onSave: (body: string) => Promise<void>; onCancel: () => void }) {
  const { t } = useTranslation();
  const errorText = useErrorText();
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      await onSave(text);
    } catch (failure) {
      setError(errorText(failure));
      setSaving(false);
    }
  };

  return (
    <div className="space-y-2 rounded-2xl border-2 border-amber-300 bg-amber-50 p-4" data-pending-annotation="">
      <p className="text-sm font-semibold text-amber-900">
        {t("annotations.new")} · {label}
      </p>
      <TextArea
        rows={3}
        autoFocus
        name="annotation-body"
        aria-label={t("annotations.placeholder")}
        placeholder={t("annotations.placeholder")}
        value={text}
        onChange={(event) => setText(event.target.value)}
      />
      {error !== null ? (
        <p className="text-sm text-red-700" role="alert">
          {error}
        </p>
      ) : null}
      <div className="flex justify-end gap-2">
        <Button variant="ghost" data-action="cancel-annotation" onClick={onCancel}>
          {t("common.cancel")}
        </Button>
        <Button disabled={saving || text.trim() === ""} data-action="save-annotation" onClick={() => void save()}>
          {t("annotations.save")}
        </Button>
      </div>
    </div>
  );
}

interface AnnotationItemProps {
  annotation: Annotation;
  number: number;
  active: boolean;
  onSelect: () => void;
  onChanged: () => void;
}

function AnnotationItem({ annotation, number, active, onSelect, onChanged }: AnnotationItemProps) {
  const { t, i18n } = useTranslation();
  const errorText = useErrorText();
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(annotation.body);
  const [confirming, setConfirming] = useState(false);
  const [versions, setVersions] = useState<AnnotationRevision[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const item = useRef<HTMLLIElement>(null);

  useEffect(() => {
    if (active) item.current?.scrollIntoView?.({ block: "nearest", behavior: "smooth" });
  }, [active]);

  const run = async (action: () => Promise<unknown>) => {
    setError(null);
    try {
      await action();
      setEditing(false);
      setConfirming(false);
      onChanged();
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const toggleVersions = async () => {
    if (versions !== null) {
      setVersions(null);
      return;
    }
    try {
      const answer = await attachmentsApi.annotationRevisions(annotation.id);
      setVersions(answer);
    } catch {
      // nothing is shown
    }
  };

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
            name="annotation-edit"
            aria-label={t("notes.edit")}
            value={draft}
            onChange={(event) => setDraft(event.target.value)}
          />
          <div className="flex justify-end gap-2">
            <Button
              variant="ghost"
              data-action="cancel-edit"
              onClick={() => {
                setEditing(false);
                setDraft(annotation.body);
              }}
            >
              {t("common.cancel")}
            </Button>
            <Button
              disabled={draft.trim() === ""}
              data-action="save-edit"
              onClick={() =>
                void run(() => attachmentsApi.updateAnnotation(annotation.id, annotation.anchor as AnnotationAnchor, draft))
              }
            >
              {t("notes.save")}
            </Button>
          </div>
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
          <span className="flex items-center gap-2">
            <Button variant="secondary" className="!px-3 !py-1" data-action="confirm-delete-annotation" onClick={() => void run(() => attachmentsApi.deleteAnnotation(annotation.id))}>
              {t("notes.yes")}
            </Button>
            <Button variant="ghost" className="!px-3 !py-1" data-action="cancel-delete-annotation" onClick={() => setConfirming(false)}>
              {t("notes.no")}
            </Button>
          </span>
        ) : editing ? null : (
          <span className="flex items-center gap-1">
            <Button variant="ghost" className="!p-1.5" title={t("notes.edit")} aria-label={t("notes.edit")} data-action="edit-annotation" onClick={() => setEditing(true)}>
              <Pencil className="size-4" aria-hidden="true" />
            </Button>
            <Button variant="ghost" className="!p-1.5" title={t("notes.delete")} aria-label={t("notes.delete")} data-action="delete-annotation" onClick={() => setConfirming(true)}>
              <Trash2 className="size-4" aria-hidden="true" />
            </Button>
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
