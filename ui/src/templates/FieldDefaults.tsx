// The lawyer's default field values: the standard rows, the stored defaults and the keys added
// during this visit, each row saved on its own. A row whose save failed keeps its input and
// its action, so the save can be tried again from the same row. Enter in a row saves it; the
// screen around hears whether a row holds a value typed and not saved. What another computer
// changed is read again in place: a row not typed into takes it, a typed one tells it.

import { Plus } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { fieldsApi, type FieldDefault } from "../api";
// From their own files: the documents' index would bring the editor along.
import { builtinCustomFields } from "../documents/builtinTemplates";
import { fieldLabel, fillLanguage } from "../documents/fields";
import { useErrorText } from "../errors/useErrorText";
import { sameTrimmed, useMergedFields, useOnMerged } from "../frame/merged";
import { MergedNote } from "../frame/MergedNote";
import { useUnsavedWork } from "../frame/heldWork";
import { Alert, Button, said, useLoad, useTellUnsaved, useUnsavedKeys } from "../kit";

/** The keys the defaults screen always shows, in order. */
export const standardDefaultKeys = ["custom.city", "lawyer.address", "lawyer.phone"] as const;

/** The label of a key on the defaults screen: the built-ins' label, else the catalogue's. */
export function defaultLabel(key: string, language: string): string {
  return builtinCustomFields(language).get(key) ?? fieldLabel(key, language);
}

export interface FieldDefaultsProps {
  onUnsavedChange?: (unsaved: boolean) => void;
}

export function FieldDefaults({ onUnsavedChange }: FieldDefaultsProps = {}) {
  const { t, i18n } = useTranslation();
  const errorText = useErrorText();
  const lang = fillLanguage(i18n.language);
  const [stored, setStored] = useState<FieldDefault[]>([]);
  const [added, setAdded] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [unsavedRows, markRow] = useUnsavedKeys();
  const unsaved = unsavedRows.size > 0;
  useTellUnsaved(unsaved, onUnsavedChange);

  const reload = useLoad(() => fieldsApi.defaults(), setStored, (failure) => setError(errorText(failure)), [errorText]);
  useOnMerged(() => void reload());

  const keys: string[] = [];
  for (const key of [...standardDefaultKeys, ...stored.map((row) => row.key), ...added]) {
    if (!keys.includes(key)) keys.push(key);
  }
  const offered = [...builtinCustomFields(lang).keys()].filter((key) => !keys.includes(key));

  return (
    <div className="space-y-3" data-field-defaults="">
      <p className="text-sm text-slate-600">{t("defaults.hint")}</p>
      {error !== null ? <Alert kind="error">{error}</Alert> : null}
      <table className="w-full text-sm">
        <tbody>
          {keys.map((key) => {
            const entry = stored.find((row) => row.key === key) ?? { key, label: defaultLabel(key, lang), value: "" };
            return (
              <FieldDefaultRow
                key={key}
                entry={entry}
                onSaved={setStored}
                onUnsaved={markRow}
              />
            );
          })}
        </tbody>
      </table>
      {offered.length > 0 ? (
        <span className="inline-flex items-center gap-2">
          <Plus className="size-4 text-brand-700" aria-hidden="true" />
          <select
            aria-label={t("defaults.add")}
            value=""
            onChange={(event) => {
              const key = event.target.value;
              if (key !== "") setAdded((list) => [...list, key]);
            }}
            className="rounded-lg border border-slate-300 bg-white px-3 py-2 text-sm"
            data-action="add-default"
          >
            <option value="">{t("defaults.add")}</option>
            {offered.map((key) => (
              <option key={key} value={key}>
                {defaultLabel(key, lang)}
              </option>
            ))}
          </select>
        </span>
      ) : null}
    </div>
  );
}

interface FieldDefaultRowProps {
  entry: FieldDefault;
  onSaved: (defaults: FieldDefault[]) => void;
  /** Whether the row holds a value not saved; false again when it goes. */
  onUnsaved: (key: string, unsaved: boolean) => void;
}

function FieldDefaultRow({ entry, onSaved, onUnsaved }: FieldDefaultRowProps) {
  const { t } = useTranslation();
  const errorText = useErrorText();
  const { values, notes, edit } = useMergedFields({ value: entry.value }, sameTrimmed);
  const value = values.value;
  const setValue = (text: string) => edit({ value: text });
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);

  const save = async (text: string) => {
    setWorking(true);
    try {
      const answer = await fieldsApi.saveDefault({ key: entry.key, label: entry.label, value: text });
      setError(null);
      onSaved(answer);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setWorking(false);
    }
  };

  const changed = value.trim() !== entry.value;
  useEffect(() => {
    onUnsaved(entry.key, changed);
  }, [entry.key, changed, onUnsaved]);
  useEffect(() => () => onUnsaved(entry.key, false), [entry.key, onUnsaved]);
  // Held in the register itself: a way out asks, and a window that can save no more lists it.
  useUnsavedWork(changed, { typed: () => [{ place: said("takenFolder.fieldDefault", { label: entry.label }), text: value }] });
  return (
    <tr className="border-b border-slate-100" data-default-row={entry.key}>
      <td className="py-2 pr-3 font-medium text-slate-700">{entry.label}</td>
      <td className="py-2 pr-3">
        <input
          value={value}
          aria-label={entry.label}
          placeholder={t("defaults.notSet")}
          onChange={(event) => setValue(event.target.value)}
          onKeyDown={(event) => {
            if (event.key !== "Enter") return;
            event.preventDefault();
            if (changed && !working) void save(value);
          }}
          className="w-full rounded-lg border border-slate-300 px-3 py-1.5"
        />
        <MergedNote note={notes.value} field={entry.key} />
      </td>
      <td className="py-2 text-right whitespace-nowrap">
        {error !== null ? (
          <span className="mr-2 text-red-600" data-default-error="">
            {error}
          </span>
        ) : null}
        {changed ? (
          <Button disabled={working} onClick={() => void save(value)} data-action="save-default">
            {t("common.save")}
          </Button>
        ) : entry.value !== "" ? (
          <Button
            variant="ghost"
            className="text-red-600"
            disabled={working}
            onClick={() => {
              setValue("");
              void save("");
            }}
            data-action="clear-default"
          >
            {t("defaults.clear")}
          </Button>
        ) : null}
      </td>
    </tr>
  );
}
