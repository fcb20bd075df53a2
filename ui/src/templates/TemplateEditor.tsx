// The dialog in which one own template is written: name, category, language, description and
// body. The body is stored with every field value cleared. Leaving with typed changes asks first.

import { useEditorState } from "@tiptap/react";
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { documentsApi } from "../api";
import {
  CategorySelect,
  clearPlaceholders,
  compactJson,
  DocumentPaper,
  editorJson,
  EditorToolbar,
  emptyDocument,
  FieldsPanel,
  useFieldEditor,
  type JsonNode,
} from "../documents";
import { useErrorText } from "../errors/useErrorText";
import { useDiscardGuard } from "../frame/discardGuard";
import { Alert, Button, Modal, TextField } from "../kit";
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
  onDone: (saved: boolean) => void;
}

export function TemplateEditor({ draft, onDone }: TemplateEditorProps) {
  const { t } = useTranslation();
  const errorText = useErrorText();
  const [form, setForm] = useState(draft);
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const unreadable = draft.body === null;
  const editor = useFieldEditor(draft.body ?? emptyDocument(), { editable: !unreadable });
  // The body as it was opened, read the way later readings are, so opening is not an edit.
  const baseline = useRef<string | null>(null);
  if (editor && baseline.current === null) baseline.current = editorJson(editor);
  const bodyNow = useEditorState({ editor, selector: ({ editor: e }) => editorJson(e) }) ?? "";
  const dirty =
    form.name !== draft.name ||
    form.category !== draft.category ||
    form.locale !== draft.locale ||
    form.description !== draft.description ||
    (baseline.current !== null && bodyNow !== baseline.current);
  const { requestClose, prompt } = useDiscardGuard(dirty && !working, () => onDone(false));

  if (!editor) return <TemplateEditorLoading editing={draft.id !== null} onClose={() => onDone(false)} />;

  const save = async () => {
    setWorking(true);
    try {
      await documentsApi.saveTemplate({
        id: form.id,
        name: form.name,
        category: form.category,
        locale: form.locale,
        description: form.description,
        based_on: form.based_on,
        body_json: compactJson(clearPlaceholders(editor.getJSON() as JsonNode)),
      });
      onDone(true);
    } catch (failure) {
      setError(errorText(failure));
      setWorking(false);
    }
  };

  return (
    <Modal wide="full" onClose={requestClose}>
      <div className="space-y-4" data-view="template-editor" data-dialog="template-editor">
        <div className="flex flex-wrap items-center justify-between gap-3">
          <h2 className="text-2xl font-semibold text-brand-900">{t(form.id !== null ? "templates.edit" : "templates.new")}</h2>
          <div className="flex gap-2">
            <Button variant="ghost" onClick={requestClose} data-action="template-cancel">
              {t("common.cancel")}
            </Button>
            <Button disabled={working || unreadable || form.name.trim() === ""} onClick={() => void save()} data-action="template-save">
              {t("common.save")}
            </Button>
          </div>
        </div>
        {unreadable ? <Alert kind="info">{t("documents.unreadable")}</Alert> : null}
        {error !== null ? <Alert kind="error">{error}</Alert> : null}
        <div className="grid grid-cols-1 gap-3 md:grid-cols-4">
          <TextField
            label={t("templates.name")}
            name="template-name"
            value={form.name}
            onChange={(event) => setForm({ ...form, name: event.target.value })}
          />
          <CategorySelect value={form.category} onChange={(category) => setForm({ ...form, category })} />
          <label className="block">
            <span className="mb-1 block text-sm font-medium text-slate-700">{t("templates.language")}</span>
            <select
              name="template-locale"
              value={form.locale}
              onChange={(event) => setForm({ ...form, locale: event.target.value === "en" ? "en" : "es" })}
              className="w-full rounded-lg border border-slate-300 bg-white px-3 py-2.5"
            >
              <option value="es">Español</option>
              <option value="en">English</option>
            </select>
          </label>
          <TextField
            label={t("templates.description")}
            name="template-description"
            value={form.description}
            onChange={(event) => setForm({ ...form, description: event.target.value })}
          />
        </div>
        <div className="flex flex-col gap-4 lg:flex-row lg:items-start">
          <div className="min-w-0 flex-1 overflow-hidden rounded-xl border border-slate-200">
            <EditorToolbar editor={editor} lang={form.locale} />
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
