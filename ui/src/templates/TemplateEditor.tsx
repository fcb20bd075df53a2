// The dialog in which one own template is written: name, category, language, description and
// body. The body is stored with every field value cleared. Its cancel with typed changes asks
// first; every other way out (the window's close, the Lock) saves it, as the document editor
// does. The template as stored, read again after a merge, fills what was not typed into and
// is told beside what was; a template deleted on the other computer can be saved as new.

import { useEditorState } from "@tiptap/react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { documentsApi, isCommandError, type Template } from "../api";
import {
  CategorySelect,
  clearPlaceholders,
  compactJson,
  DocumentPaper,
  editorJson,
  EditorToolbar,
  emptyDocument,
  FieldsPanel,
  useCategoryLabel,
  useFieldEditor,
  type JsonNode,
} from "../documents";
import { readableBody } from "../documents/editor";
import { useErrorText } from "../errors/useErrorText";
import { joinHeldWork } from "../frame/closeRegistry";
import { useDiscardGuard } from "../frame/discardGuard";
import { mergedDevice, useMergedFields } from "../frame/merged";
import { MergedNote } from "../frame/MergedNote";
import { Alert, Button, Modal, TextField, fieldLines, said } from "../kit";
import { BodyMergedNote } from "./BodyMergedNote";
import { TemplateEditorLoading } from "./TemplateEditorLoading";

/** What the template editor edits. */
export interface TemplateDraft {
  id: string | null;
  name: string;
  category: string;
  locale: "es" | "en";
  description: string;
  /** Null for a stored body the editor cannot read: it is shown empty and never saved over. */
  body: JsonNode | null;
  based_on: string | null;
}

export interface TemplateEditorProps {
  draft: TemplateDraft;
  /**
   * The template as the list holds it now, for a draft of a stored one: read again after a
   * merge; null once it is no longer there (deleted on another computer).
   */
  stored?: Template | null;
  onDone: (saved: boolean) => void;
}

type TemplateFields = Pick<TemplateDraft, "name" | "category" | "locale" | "description">;

function fieldsOf(template: TemplateFields | Template): TemplateFields {
  return {
    name: template.name,
    category: template.category,
    locale: template.locale === "en" ? "en" : "es",
    description: template.description ?? "",
  };
}

export function TemplateEditor({ draft, stored, onDone }: TemplateEditorProps) {
  const { t } = useTranslation();
  const tNow = useRef(t);
  tNow.current = t;
  const errorText = useErrorText();
  const categoryLabel = useCategoryLabel();
  // The fields' base is the template as last read: a deleted one keeps what it was.
  const source = useRef<TemplateFields>(fieldsOf(draft));
  if (stored) source.current = fieldsOf(stored);
  const { values: form, notes, typed, edit } = useMergedFields(source.current);
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  // Deleted on another computer: told by the list read again, or by a save that found nothing.
  const [notFound, setNotFound] = useState(false);
  const gone = draft.id !== null && (stored === null || notFound);
  const unreadable = draft.body === null;
  const editor = useFieldEditor(draft.body ?? emptyDocument(), { editable: !unreadable });
  // The body as it was opened, read the way later readings are, so opening is not an edit.
  const baseline = useRef<string | null>(null);
  if (editor && baseline.current === null) baseline.current = editorJson(editor);
  const bodyNow = useEditorState({ editor, selector: ({ editor: e }) => editorJson(e) }) ?? "";
  const bodyTyped = baseline.current !== null && bodyNow !== baseline.current;
  const dirty = typed || bodyTyped;

  // A body the other computer changed replaces the one shown when nothing was typed in it;
  // otherwise the text stays as typed and the change is told.
  const bodyRead = useRef(stored?.body_json ?? null);
  const [bodyNote, setBodyNote] = useState<{ device: string | null } | null>(null);
  const storedBody = stored?.body_json ?? null;
  useEffect(() => {
    if (!editor || storedBody === null || storedBody === bodyRead.current) return;
    bodyRead.current = storedBody;
    const body = readableBody(storedBody);
    if (!unreadable && editorJson(editor) === baseline.current && body !== null) {
      editor.commands.setContent(body);
      baseline.current = editorJson(editor);
      setBodyNote(null);
    } else {
      setBodyNote({ device: mergedDevice() });
    }
  }, [editor, storedBody, unreadable]);

  // What a save sends is read when it runs, whoever starts it.
  const now = useRef({ editor, form, dirty });
  now.current = { editor, form, dirty };
  const send = useCallback(
    async (asNew: boolean) => {
      const { editor: e, form: fields } = now.current;
      if (!e) return;
      await documentsApi.saveTemplate({
        id: asNew ? null : draft.id,
        name: fields.name,
        category: fields.category,
        locale: fields.locale,
        description: fields.description,
        based_on: draft.based_on,
        body_json: compactJson(clearPlaceholders(e.getJSON() as JsonNode)),
      });
    },
    [draft.id, draft.based_on],
  );
  /** Shows why a save failed; a template no longer there turns the editor to saving it as new. */
  const showFailure = useCallback(
    (failure: unknown) => {
      if (draft.id !== null && isCommandError(failure) && failure.code === "not_found") setNotFound(true);
      else setError(errorText(failure));
    },
    [draft.id, errorText],
  );

  const save = async (asNew = false) => {
    setWorking(true);
    try {
      await send(asNew);
      onDone(true);
    } catch (failure) {
      showFailure(failure);
      setWorking(false);
    }
  };

  // The other ways out save what was typed, and stop when that fails; what no save can keep (a
  // template without a name, or deleted on another computer and saved again only at the
  // lawyer's word) is asked about first.
  const done = useRef(onDone);
  done.current = onDone;
  useEffect(() => {
    // What was typed, for a window that can save no more: the name, the description and the body.
    const typed = () => {
      const { editor: e, form: typedForm, dirty: changed } = now.current;
      if (!changed || !e) return [];
      const head = fieldLines([[tNow.current("templates.description"), typedForm.description]]);
      const text = [typedForm.name, head, e.getText()].filter((part) => part.trim() !== "").join("\n\n");
      return [{ place: said("takenFolder.template", { name: typedForm.name }), text }];
    };
    if (gone) return joinHeldWork({ unsaved: () => true, text: "templates.goneLost", typed });
    const nameless = () => now.current.form.name.trim() === "";
    return joinHeldWork({
      typed,
      unsaved: () => now.current.dirty && nameless(),
      saved: () => said("templates.unsavedTemplate", { name: now.current.form.name }),
      save: async () => {
        if (!now.current.dirty || unreadable || nameless()) return;
        try {
          await send(false);
        } catch (failure) {
          showFailure(failure);
          throw failure;
        }
        done.current(true);
      },
    });
  }, [gone, send, showFailure, unreadable]);
  const { requestClose, prompt } = useDiscardGuard(dirty && !working, () => onDone(false), undefined, { held: false });

  if (!editor) return <TemplateEditorLoading editing={draft.id !== null} onClose={() => onDone(false)} />;

  return (
    <Modal wide="full" onClose={requestClose}>
      <div className="space-y-4" data-view="template-editor" data-dialog="template-editor">
        <div className="flex flex-wrap items-center justify-between gap-3">
          <h2 className="text-2xl font-semibold text-brand-900">{t(draft.id !== null ? "templates.edit" : "templates.new")}</h2>
          <div className="flex gap-2">
            <Button variant="ghost" onClick={requestClose} data-action="template-cancel">
              {t("common.cancel")}
            </Button>
            {gone ? null : (
              <Button disabled={working || unreadable || form.name.trim() === ""} onClick={() => void save()} data-action="template-save">
                {t("common.save")}
              </Button>
            )}
          </div>
        </div>
        {unreadable ? <Alert kind="info">{t("documents.unreadable")}</Alert> : null}
        {error !== null ? <Alert kind="error">{error}</Alert> : null}
        {gone ? (
          <div className="space-y-3" data-template-gone="">
            <Alert kind="error">
              {mergedDevice() ? t("templates.goneOn", { device: mergedDevice() }) : t("templates.goneElsewhere")}
            </Alert>
            <div className="flex flex-wrap gap-2">
              <Button disabled={working || unreadable || form.name.trim() === ""} onClick={() => void save(true)} data-action="template-save-new">
                {t("templates.saveAsNew")}
              </Button>
              <Button variant="ghost" onClick={() => onDone(true)} data-action="template-discard">
                {t("templates.discard")}
              </Button>
            </div>
          </div>
        ) : null}
        <div className="grid grid-cols-1 gap-3 md:grid-cols-4">
          <div>
            <TextField
              label={t("templates.name")}
              name="template-name"
              value={form.name}
              onChange={(event) => edit({ name: event.target.value })}
            />
            <MergedNote note={notes.name} field="name" />
          </div>
          <div>
            <CategorySelect value={form.category} onChange={(category) => edit({ category })} />
            <MergedNote note={notes.category} text={categoryLabel(notes.category?.value ?? "")} field="category" />
          </div>
          <label className="block">
            <span className="mb-1 block text-sm font-medium text-slate-700">{t("templates.language")}</span>
            <select
              name="template-locale"
              value={form.locale}
              onChange={(event) => edit({ locale: event.target.value === "en" ? "en" : "es" })}
              className="w-full rounded-lg border border-slate-300 bg-white px-3 py-2.5"
            >
              <option value="es">Español</option>
              <option value="en">English</option>
            </select>
            <MergedNote note={notes.locale} text={notes.locale?.value === "en" ? "English" : "Español"} field="locale" />
          </label>
          <div>
            <TextField
              label={t("templates.description")}
              name="template-description"
              value={form.description}
              onChange={(event) => edit({ description: event.target.value })}
            />
            <MergedNote note={notes.description} field="description" />
          </div>
        </div>
        <div className="flex flex-col gap-4 lg:flex-row lg:items-start">
          {/* Clipped, not a scroll box of its own, so that the note of the other computer's text
              can stick to the top of the dialog while the lawyer types further down. */}
          <div className="min-w-0 flex-1 overflow-clip rounded-xl border border-slate-200" data-template-body="">
            <EditorToolbar editor={editor} lang={form.locale} />
            <BodyMergedNote note={bodyNote} />
            <div className="bg-slate-100 p-4">
              <DocumentPaper editor={editor} label={form.name.trim() || t("editor.body")} />
            </div>
          </div>
          <div className="w-full lg:sticky lg:top-4 lg:w-72 lg:shrink-0">
            <FieldsPanel editor={editor} showValues={false} />
          </div>
        </div>
      </div>
      {prompt}
    </Modal>
  );
}
