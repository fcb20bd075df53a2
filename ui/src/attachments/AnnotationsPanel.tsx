// The notes panel of the attachment viewer: how a note is pinned to the file, the composer of a
// new note, and the numbered list of the file's notes.

import { Pin, Plus } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import type { Annotation, AnnotationAnchor } from "../api";
import { useErrorText } from "../errors/useErrorText";
import { useInlineCancel } from "../frame/discardGuard";
import { Button, Card, TextArea } from "../kit";
import { AnnotationItem } from "./AnnotationItem";
import { anchorLabel, formatMediaTime } from "./model";

export interface AnnotationsPanelProps {
  annotations: readonly Annotation[];
  activeId: string | null;
  /** The anchor of the note being composed, or null. */
  pending: AnnotationAnchor | null;
  /** Changes with every new pending anchor. */
  pendingSerial: number;
  /** The text of the note being composed, held by the viewer. */
  pendingText: string;
  onPendingText: (text: string) => void;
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
          text={props.pendingText}
          onText={props.onPendingText}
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

interface ComposerProps {
  label: string;
  text: string;
  onText: (text: string) => void;
  onSave: (body: string) => Promise<void>;
  onCancel: () => void;
}

// A new pending anchor remounts the composer (its key), which empties its error.
function Composer({ label, text, onText, onSave, onCancel }: ComposerProps) {
  const { t } = useTranslation();
  const errorText = useErrorText();
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  // Cancel (or Escape in the text) asks first when something was typed, as every dialog's Cancel does.
  const cancel = useInlineCancel(text.trim() !== "", onCancel);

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
        {...cancel.text}
        value={text}
        onChange={(event) => onText(event.target.value)}
      />
      {error !== null ? (
        <p className="text-sm text-red-700" role="alert">
          {error}
        </p>
      ) : null}
      <div className="flex justify-end gap-2">
        <Button variant="ghost" data-action="cancel-annotation" onClick={cancel.requestClose}>
          {t("common.cancel")}
        </Button>
        <Button disabled={saving || text.trim() === ""} data-action="save-annotation" onClick={() => void save()}>
          {t("annotations.save")}
        </Button>
      </div>
      {cancel.prompt}
    </div>
  );
}
