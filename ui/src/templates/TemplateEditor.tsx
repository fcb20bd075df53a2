// A full-window editor of one own template: name, category, language, description and body.
// The body is stored with every field value cleared.

import { useState } from "react";
import { useTranslation } from "react-i18next";
import { documentsApi } from "../api";
import {
  CategorySelect,
  clearPlaceholders,
  compactJson,
  DocumentPaper,
  EditorToolbar,
  emptyDocument,
  FieldsPanel,
  useFieldEditor,
  type JsonNode,
} from "../documents";
import { useErrorText } from "../errors/useErrorText";
import { Alert, Button, TextField } from "../kit";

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

  if (!editor) return null;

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
    <div className="fixed inset-0 z-50 overflow-y-auto bg-slate-50" data-view="template-editor">
      <div className="mx-auto max-w-7xl space-y-4 p-6">
        <div className="flex flex-wrap items-center justify-between gap-3">
          <h1 className="text-2xl font-semibold text-brand-900">{t(form.id !== null ? "templates.edit" : "templates.new")}</h1>
          <div className="flex gap-2">
            <Button variant="ghost" onClick={() => onDone(false)}>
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
    </div>
  );
}
