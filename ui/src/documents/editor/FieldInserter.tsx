// The toolbar's field inserter: a list of the known fields and, at its end, a field of the
// user's own, named in a small form that takes the list's place until it is inserted or cancelled.

import type { Editor } from "@tiptap/core";
import { Check, Plus, X } from "lucide-react";
import { useLayoutEffect, useRef, useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { customFieldKey } from "./extensions";
import { fieldCatalogue, fieldLabel } from "./fieldCatalogue";

const CUSTOM = "__custom__";

function insertField(editor: Editor, key: string, label: string) {
  editor.chain().focus().insertContent({ type: "placeholder", attrs: { key, label, value: "" } }).run();
}

export function FieldInserter({ editor, lang }: { editor: Editor; lang: string }) {
  const { t } = useTranslation();
  const [customForm, setCustomForm] = useState(false);
  const [customName, setCustomName] = useState("");
  const list = useRef<HTMLSelectElement>(null);
  // Set when the name is given up: focus goes back to the list it was chosen from, which comes
  // back in the form's place (an inserted field takes focus into the text instead).
  const backToList = useRef(false);
  useLayoutEffect(() => {
    if (customForm || !backToList.current) return;
    backToList.current = false;
    list.current?.focus();
  }, [customForm]);

  const submitCustom = (event?: FormEvent) => {
    event?.preventDefault();
    const name = customName.trim();
    if (name !== "") insertField(editor, customFieldKey(name), name);
    setCustomName("");
    setCustomForm(false);
  };

  const giveUp = () => {
    backToList.current = true;
    setCustomName("");
    setCustomForm(false);
  };

  return customForm ? (
    <form className="flex items-center gap-1" onSubmit={submitCustom}>
      <input
        autoFocus
        value={customName}
        placeholder={t("editor.customFieldName")}
        aria-label={t("editor.customFieldName")}
        onChange={(event) => setCustomName(event.target.value)}
        onKeyDown={(event) => {
          // Escape gives the name up as Cancel does, and goes no further (a dialog around stays).
          if (event.key !== "Escape" || event.nativeEvent.isComposing) return;
          event.preventDefault();
          event.stopPropagation();
          giveUp();
        }}
        className="h-8 w-40 rounded border border-slate-300 px-2 text-sm"
        data-custom-field-name=""
      />
      <button
        type="submit"
        title={t("editor.insert")}
        aria-label={t("editor.insert")}
        className="inline-flex size-8 cursor-pointer items-center justify-center rounded text-emerald-700 hover:bg-slate-100"
      >
        <Check className="size-4" aria-hidden="true" />
      </button>
      <button
        type="button"
        title={t("common.cancel")}
        aria-label={t("common.cancel")}
        onClick={giveUp}
        className="inline-flex size-8 cursor-pointer items-center justify-center rounded text-slate-500 hover:bg-slate-100"
      >
        <X className="size-4" aria-hidden="true" />
      </button>
    </form>
  ) : (
    <span className="inline-flex items-center gap-1">
      <Plus className="size-4 text-slate-600" aria-hidden="true" />
      <select
        ref={list}
        aria-label={t("editor.insertField")}
        value=""
        onChange={(event) => {
          const key = event.target.value;
          if (key === CUSTOM) setCustomForm(true);
          else if (key !== "") insertField(editor, key, fieldLabel(key, lang));
        }}
        className="h-8 max-w-56 cursor-pointer rounded border border-slate-300 bg-white px-2 text-sm"
        data-insert-field=""
      >
        <option value="">{t("editor.insertField")}</option>
        {fieldCatalogue.map(({ key }) => (
          <option key={key} value={key}>
            {fieldLabel(key, lang)}
          </option>
        ))}
        <option value={CUSTOM}>{t("editor.customField")}</option>
      </select>
    </span>
  );
}
