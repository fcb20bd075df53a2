// The side panel that lists a document's fields and fills them. It redraws only when the list
// of fields changes, not on every keystroke in the document body.

import type { Editor } from "@tiptap/core";
import { useEditorState } from "@tiptap/react";
import { Pin } from "lucide-react";
import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { canBeDefault } from "./fieldCatalogue";
import { collectFields, isFilled, setFieldValue, type FieldEntry } from "./extensions";

export interface FieldsPanelProps {
  editor: Editor;
  focusToken?: string | null;
  showValues?: boolean;
  onMakeDefault?: (key: string, label: string, value: string) => void;
}

export function FieldsPanel({ editor, focusToken = null, showValues = true, onMakeDefault }: FieldsPanelProps) {
  const { t } = useTranslation();
  const fieldsJson = useEditorState({
    editor,
    selector: ({ editor: e }) => JSON.stringify(collectFields(e)),
  });
  const fields = JSON.parse(fieldsJson) as FieldEntry[];
  const inputs = useRef(new Map<string, HTMLInputElement>());

  useEffect(() => {
    if (!focusToken) return;
    const cut = focusToken.lastIndexOf(":");
    const key = cut < 0 ? focusToken : focusToken.slice(0, cut);
    inputs.current.get(key)?.focus();
  }, [focusToken]);

  const missing = fields.filter((field) => !isFilled(field.value)).length;

  return (
    <div className="space-y-3" data-fields-panel="">
      <h2 className="font-semibold text-brand-900">{t("editor.fields")}</h2>
      {showValues && fields.length > 0 ? (
        missing > 0 ? (
          <p className="text-sm text-amber-700" data-missing-count={missing}>
            {t("editor.missing", { count: missing })}
          </p>
        ) : (
          <p className="text-sm text-emerald-700" data-missing-count="0">
            {t("editor.allFilled")}
          </p>
        )
      ) : null}
      {fields.length === 0 ? <p className="text-sm text-slate-500">{t("editor.noFields")}</p> : null}
      <ul className="space-y-2.5">
        {fields.map((field) => (
          <li key={field.key} data-field-row={field.key}>
            <label className="block text-xs font-medium text-slate-600" htmlFor={`field-${field.key}`}>
              {field.label}
            </label>
            {showValues ? (
              <div className="mt-0.5 flex items-center gap-1">
                <input
                  id={`field-${field.key}`}
                  ref={(element) => {
                    if (element) inputs.current.set(field.key, element);
                    else inputs.current.delete(field.key);
                  }}
                  value={field.value}
                  onChange={(event) => setFieldValue(editor, field.key, event.target.value)}
                  className={`w-full rounded border px-2 py-1 text-sm ${
                    isFilled(field.value) ? "border-slate-300 bg-white" : "border-amber-400 bg-amber-50"
                  }`}
                  data-field-input={field.key}
                />
                {onMakeDefault && canBeDefault(field.key) && isFilled(field.value) ? (
                  <button
                    type="button"
                    title={t("defaults.useAlways")}
                    aria-label={t("defaults.useAlways")}
                    onClick={() => onMakeDefault(field.key, field.label, field.value)}
                    className="inline-flex size-8 shrink-0 cursor-pointer items-center justify-center rounded text-slate-500 hover:bg-slate-100"
                    data-action="make-default"
                  >
                    <Pin className="size-4" aria-hidden="true" />
                  </button>
                ) : null}
              </div>
            ) : (
              <code className="font-mono text-xs text-slate-500">{field.key}</code>
            )}
          </li>
        ))}
      </ul>
    </div>
  );
}
