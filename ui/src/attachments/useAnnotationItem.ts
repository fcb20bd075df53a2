// What one note of the attachment viewer's list holds: whether it is being edited (and the text
// as typed, kept while the client is open) or its delete asked, its earlier versions when shown, and the error of a change.

import { useEffect, useRef, useState } from "react";
import { attachmentsApi, type Annotation, type AnnotationAnchor, type AnnotationRevision } from "../api";
import { useErrorText } from "../errors/useErrorText";
import { useInlineCancel } from "../frame/discardGuard";
import { useKeptState } from "../frame/keptDrafts";
import { beginning, said, useVersionsToggle } from "../kit";

export function useAnnotationItem(annotation: Annotation, active: boolean, onChanged: () => void) {
  const errorText = useErrorText();
  // The text being edited, or null while the note is only shown.
  const [edited, keepEdited, forgetEdited] = useKeptState<string | null>(
    `annotations:edit:${annotation.id}`,
    null,
    (typed) => typed !== null && typed !== annotation.body,
    (typed) => [{ place: said("takenFolder.annotationEdit", { start: beginning(annotation.body) }), text: typed ?? "" }],
  );
  const [confirming, setConfirming] = useState(false);
  const { versions, toggle: toggleVersions } = useVersionsToggle<AnnotationRevision>(() =>
    attachmentsApi.annotationRevisions(annotation.id),
  );
  const [error, setError] = useState<string | null>(null);
  const item = useRef<HTMLLIElement>(null);

  useEffect(() => {
    if (active) item.current?.scrollIntoView?.({ block: "nearest", behavior: "smooth" });
  }, [active]);

  const run = async (action: () => Promise<unknown>) => {
    setError(null);
    try {
      await action();
      forgetEdited(null);
      setConfirming(false);
      onChanged();
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const saveEdit = () => run(() => attachmentsApi.updateAnnotation(annotation.id, annotation.anchor as AnnotationAnchor, draft));
  const remove = () => run(() => attachmentsApi.deleteAnnotation(annotation.id));

  const draft = edited ?? annotation.body;
  const startEdit = () => keepEdited(annotation.body);
  // Cancel (or Escape in the text) asks first when the text was changed, as every dialog's Cancel does.
  const cancel = useInlineCancel(edited !== null && edited !== annotation.body, () => forgetEdited(null));

  return {
    cancelEdit: cancel.requestClose, cancelPrompt: cancel.prompt, confirming, draft, draftKeys: cancel.text, editButton: cancel.opener, editing: edited !== null, error, item, remove,
    saveEdit, setConfirming,
    setDraft: keepEdited, startEdit, toggleVersions, versions,
  };
}
