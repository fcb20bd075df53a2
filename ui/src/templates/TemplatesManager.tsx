// The template library of the settings: the lawyer's own templates (new, edit, delete) and the
// built-ins of the interface language, which can be customized into an own copy.

import { Pencil, Plus } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { documentsApi, type Template } from "../api";
// Only the file that each name comes from, never the documents' index: that one holds the
// editor, which loads when a template is opened (below).
import { builtinBody, builtinTemplates, type BuiltinTemplate } from "../documents/builtinTemplates";
import { useCategoryLabel } from "../documents/CategorySelect";
import { emptyDocument, readableBodyOnceLoaded } from "../documents/editor/body";
import { fillLanguage } from "../documents/fields";
import { useErrorText } from "../errors/useErrorText";
import { useOnMerged } from "../frame/merged";
import { Alert, Button, lazyPart, useLoad } from "../kit";
import { RowDelete } from "../lists";
import type { TemplateDraft } from "./TemplateEditor";

// The template editor (and the document editor within it) loads the first time one is opened.
const TemplateEditor = lazyPart(async () => (await import("./TemplateEditor")).TemplateEditor);

export function newDraft(language: "es" | "en"): TemplateDraft {
  return { id: null, name: "", category: "other", locale: language, description: "", body: emptyDocument(), based_on: null };
}

/** The draft of an own template; its body is checked by the editor's schema, loaded for it. */
export async function editDraft(template: Template): Promise<TemplateDraft> {
  return {
    id: template.id,
    name: template.name,
    category: template.category,
    locale: template.locale === "en" ? "en" : "es",
    description: template.description ?? "",
    body: await readableBodyOnceLoaded(template.body_json),
    based_on: template.based_on,
  };
}

export function customizeDraft(builtin: BuiltinTemplate): TemplateDraft {
  return {
    id: null,
    name: builtin.name,
    category: builtin.category,
    locale: builtin.locale,
    description: builtin.description,
    body: builtinBody(builtin),
    based_on: builtin.id,
  };
}

export function TemplatesManager() {
  const { t, i18n } = useTranslation();
  const errorText = useErrorText();
  const categoryLabel = useCategoryLabel();
  const lang = fillLanguage(i18n.language);
  const [own, setOwn] = useState<Template[]>([]);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [draft, setDraft] = useState<TemplateDraft | null>(null);
  const [error, setError] = useState<string | null>(null);

  const load = useLoad(() => documentsApi.listTemplates(), setOwn, (failure) => setError(errorText(failure)), [errorText]);
  // What another computer changed is read again in place, also under an open editor.
  useOnMerged(() => void load());

  const remove = async (id: string) => {
    try {
      await documentsApi.deleteTemplate(id);
      setConfirming(null);
      await load();
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  return (
    <div className="space-y-4" data-templates-manager="">
      <p className="text-sm text-slate-600">{t("templates.hint")}</p>
      {error !== null ? <Alert kind="error">{error}</Alert> : null}
      <div className="flex items-center justify-between gap-2">
        <h3 className="font-semibold text-brand-900">{t("templates.mine")}</h3>
        <Button variant="secondary" onClick={() => setDraft(newDraft(lang))} data-action="new-template">
          <Plus className="size-4" aria-hidden="true" />
          {t("templates.new")}
        </Button>
      </div>
      {own.length === 0 ? (
        <p className="text-sm text-slate-500">{t("templates.none")}</p>
      ) : (
        <ul className="divide-y divide-slate-100">
          {own.map((template) => (
            <li key={template.id} className="flex flex-wrap items-center gap-2 py-2" data-own-template={template.id}>
              <div className="min-w-0 flex-1">
                <p className="font-medium text-slate-900" data-template-name="">
                  {template.name}
                </p>
                <p className="text-xs text-slate-500">
                  {categoryLabel(template.category)} · {template.locale.toUpperCase()}
                </p>
              </div>
              <RowDelete
                asking={confirming === template.id}
                question={t("templates.confirmDelete")}
                questionClassName="text-sm"
                label={t("notes.delete")}
                action="delete-template"
                onAsk={() => setConfirming(template.id)}
                onYes={() => void remove(template.id)}
                onNo={() => setConfirming(null)}
              >
                <Button
                  variant="ghost"
                  onClick={() => void editDraft(template).then(setDraft, (failure: unknown) => setError(errorText(failure)))}
                  data-action="edit-template"
                >
                  <Pencil className="size-4" aria-hidden="true" />
                  {t("notes.edit")}
                </Button>
              </RowDelete>
            </li>
          ))}
        </ul>
      )}
      <h3 className="pt-2 font-semibold text-brand-900">{t("templates.builtin")}</h3>
      <ul className="divide-y divide-slate-100">
        {builtinTemplates
          .filter((builtin) => builtin.locale === lang)
          .map((builtin) => (
            <li key={builtin.id} className="flex items-center gap-2 py-2" data-builtin-template={builtin.id}>
              <div className="min-w-0 flex-1">
                <p className="font-medium text-slate-900">{builtin.name}</p>
                <p className="text-xs text-slate-500">{builtin.description}</p>
              </div>
              <Button variant="ghost" onClick={() => setDraft(customizeDraft(builtin))} data-action="customize-template">
                <Pencil className="size-4" aria-hidden="true" />
                {t("templates.customize")}
              </Button>
            </li>
          ))}
      </ul>
      {draft ? (
        <TemplateEditor
          draft={draft}
          // The template as the list holds it now: the list is read again after a merge.
          stored={draft.id === null ? undefined : (own.find((template) => template.id === draft.id) ?? null)}
          onDone={(saved) => {
            setDraft(null);
            if (saved) void load();
          }}
        />
      ) : null}
    </div>
  );
}
