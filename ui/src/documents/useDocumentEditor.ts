// What the document screen holds: the editor and its saved baseline, saving, exporting, the
// fields, and the dialog open over it.
//
// What counts as unsaved is measured against the editor's own serialisation of the document
// right after loading (and after each save), so opening and leaving a document writes nothing.
// Both sides are taken normalised: the editor completes a body on its first step (a body that
// does not end in a paragraph gets an empty one at the end, whatever the step: a click, a
// cursor move), so the document is always read as that step would leave it.

import { useEditorState } from "@tiptap/react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { documentsApi, fieldsApi, type Document, type DocumentRevision, type Profile } from "../api";
import { registerSaveBeforeClose, saveBeforeLeaving } from "../frame/closeRegistry";
import { useErrorText } from "../errors/useErrorText";
import { type Message, exportedMessage, failed, said, useSay } from "../kit";
import { editorJson, emptyDocument, readableBody, useFieldEditor } from "./editor";
import { exportFileName } from "./exportName";
import { fieldValues, fillLanguage, fillPlaceholders, templateLanguage, type ArchiveDetail, type FieldCase, type JsonNode } from "./fields";
import { useWorkArea } from "../frame/workArea";

export interface DocumentEditorProps {
  doc: Document;
  archive: ArchiveDetail | null;
  profile: Profile | null;
  legalCase: FieldCase | null;
  onBack: () => void;
  onChanged: () => void;
}

type Dialog = "versions" | "template" | null;

export function useDocumentEditor({ doc, archive, profile, legalCase, onBack, onChanged }: DocumentEditorProps) {
  const { t, i18n } = useTranslation();
  useWorkArea();
  const errorText = useErrorText();
  const say = useSay();
  const lang = fillLanguage(i18n.language);

  const initialBody = useMemo(() => readableBody(doc.body_json), [doc.body_json]);
  const readOnly = initialBody === null;

  const [saved, setSaved] = useState<Document>(doc);
  const [title, setTitle] = useState(doc.title);
  const [focusToken, setFocusToken] = useState<string | null>(null);
  const [message, setMessage] = useState<Message | null>(null);
  const [busy, setBusy] = useState(false);
  const [dialog, setDialog] = useState<Dialog>(null);

  const editor = useFieldEditor(initialBody ?? emptyDocument(), {
    editable: !readOnly,
    onFieldClick: (key) => setFocusToken(`${key}:${Date.now()}`),
  });

  // The editor's own form of the saved body: taken once the editor exists, then after saves.
  const baseline = useRef<string | null>(null);
  if (editor && baseline.current === null) baseline.current = editorJson(editor);

  const bodyNow = useEditorState({ editor, selector: ({ editor: e }) => editorJson(e) }) ?? "";
  const changed =
    editor !== null && !readOnly && (title !== saved.title || (bodyNow !== "" && bodyNow !== baseline.current));

  // What the save reads when it runs, whoever starts it.
  const now = useRef({ editor, saved, title, readOnly, errorText, t, onChanged, archive });
  now.current = { editor, saved, title, readOnly, errorText, t, onChanged, archive };

  /** Saves when something changed; rejects (after showing the error) when the store refuses. */
  const save = useCallback(async (): Promise<void> => {
    const { editor: e, saved: copy, title: text, readOnly: locked } = now.current;
    if (!e || locked) return;
    const body = editorJson(e);
    if (text === copy.title && body === baseline.current) return;
    setBusy(true);
    try {
      const answer = await documentsApi.update(copy.id, text, body);
      baseline.current = body;
      now.current.saved = answer;
      setSaved(answer);
      setMessage({ kind: "success", text: said("documents.saved") });
      now.current.onChanged();
    } catch (error) {
      setMessage({ kind: "error", text: failed(error) });
      throw error;
    } finally {
      setBusy(false);
    }
  }, []);

  /** The document as typed, where it differs from its last save: for a window that can save no more. */
  const typed = useCallback(() => {
    const { editor: e, saved: copy, title: text, readOnly: locked, archive: client } = now.current;
    if (!e || locked) return [];
    const titleChanged = text !== copy.title;
    if (!titleChanged && editorJson(e) === baseline.current) return [];
    const what = said("takenFolder.document", { title: text || copy.title });
    const place = client ? said("takenFolder.inClient", { what, client: client.archive.display_name }) : what;
    return [{ place, text: titleChanged ? `${text}\n\n${e.getText()}` : e.getText() }];
  }, []);

  useEffect(
    () =>
      registerSaveBeforeClose(
        save,
        () => said("documents.unsavedDocument", { title: now.current.title || now.current.saved.title }),
        typed,
      ),
    [save, typed],
  );

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "s") {
        event.preventDefault();
        save().catch(() => undefined);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [save]);

  // Back to the list is a way out as any other: it saves, and a save that fails asks whether to
  // leave anyway (the edits stay on screen, with the error, when the lawyer keeps editing).
  const back = () => saveBeforeLeaving("leave", onBack);

  const exportAs = async (format: "pdf" | "docx") => {
    setMessage(null);
    try {
      await save();
    } catch {
      return;
    }
    setBusy(true);
    try {
      const answer = await documentsApi.export(now.current.saved.id, format, lang, `${exportFileName(title)}.${format}`);
      if (answer !== null) setMessage(exportedMessage(answer));
    } catch (error) {
      setMessage({ kind: "error", text: failed(error) });
    } finally {
      setBusy(false);
    }
  };

  const makeDefault = async (key: string, label: string, value: string) => {
    try {
      await fieldsApi.saveDefault({ key, label, value });
      setMessage({ kind: "success", text: said("defaults.savedFrom", { label, value }) });
    } catch (error) {
      setMessage({ kind: "error", text: failed(error) });
    }
  };

  const refill = async () => {
    if (!editor || readOnly) return;
    const current = editor.getJSON() as JsonNode;
    const ref = saved.template_ref;
    const own = ref === null || ref.startsWith("builtin:") ? [] : await documentsApi.listTemplates().catch(() => []);
    const values = await fieldValues(profile, archive, templateLanguage(ref, own, lang), legalCase);
    if (!editor.isDestroyed) editor.commands.setContent(fillPlaceholders(current, values));
  };

  /**
   * Puts a saved version into the editor. Typed text not saved yet is first saved as a version
   * of its own, so that the restore loses nothing; should that save fail, its error shows and
   * nothing is restored. The restored version is saved as a new one as any edit is: by Save, or
   * by leaving the document.
   */
  const restore = async (revision: DocumentRevision) => {
    const body = readableBody(revision.body_json);
    if (!editor || body === null) return;
    setDialog(null);
    const before = now.current.saved;
    try {
      await save();
    } catch {
      return;
    }
    const keptAs = now.current.saved !== before ? now.current.saved.revision_count : null;
    if (editor.isDestroyed) return;
    editor.commands.setContent(body);
    setTitle(revision.title);
    setMessage(
      keptAs === null
        ? { kind: "info", text: said("documents.restored") }
        : { kind: "info", text: said("documents.restoredAfterSave", { n: keptAs }) },
    );
  };

  return {
    back, busy, changed, dialog, editor, exportAs, focusToken, lang, makeDefault, message,
    readOnly, refill, restore, save, saved, say, setDialog, setTitle, t, title,
  };
}
