// The rates section of the settings: the types of work with their names, pricing, rate and
// active flag, and the two billing settings (currency and increment). Every change is saved
// to the backend at once, one type or the settings at a time; nothing is kept here. Enter in a
// row saves that row; the screen around the editor hears whether anything typed is unsaved.

import { Plus } from "lucide-react";
import { useTranslation } from "react-i18next";
import { MergedNote } from "../frame/MergedNote";
import { Alert, Button, useSay } from "../kit";
import { cell, input, isEnterInField, newRow, rowOf } from "./rateRows";
import { RateRow } from "./RateRow";
import { useRatesEditor } from "./useRatesEditor";

/** The billing increments offered, in minutes. */
export const incrementChoices = [1, 5, 6, 10, 15, 30, 60] as const;

export interface RatesEditorProps {
  /** Told whether any row or the billing settings hold typed values that are not saved. */
  onUnsavedChange?: (unsaved: boolean) => void;
  /**
   * Focus goes to the first field once the settings are read: a dialog opens before there is
   * anything to type in, and the controls it would focus meanwhile move down as the list arrives.
   */
  focusFirstField?: boolean;
}

export function RatesEditor({ onUnsavedChange, focusFirstField = false }: RatesEditorProps = {}) {
  const { t } = useTranslation();
  const say = useSay();
  const editor = useRatesEditor(focusFirstField, onUnsavedChange);
  const { settings, message, savingSettings, editSettings, saveSettings } = editor;

  const messageBox = message ? (
    <div data-rates-message={message.kind}>
      <Alert kind={message.kind}>{say(message.text)}</Alert>
    </div>
  ) : null;

  return (
    <div ref={editor.root} className="space-y-4" data-rates-editor>
      <p className="text-sm text-slate-600">{t("rates.hint")}</p>
      {settings ? (
        <div
          className="flex flex-wrap items-end gap-3"
          data-rates-settings
          onKeyDown={(event) => {
            if (!isEnterInField(event)) return;
            event.preventDefault();
            if (!savingSettings) void saveSettings();
          }}
        >
          <label className="block">
            <span className="mb-1 block text-sm font-medium text-slate-700">{t("rates.currency")}</span>
            <input
              className={`${input} w-24 border-slate-300 uppercase`}
              maxLength={3}
              data-field="currency"
              value={settings.values.currency}
              onChange={(event) => editSettings({ currency: event.target.value })}
            />
            <MergedNote note={settings.notes.currency} field="currency" />
          </label>
          <label className="block">
            <span className="mb-1 block text-sm font-medium text-slate-700">{t("rates.increment")}</span>
            <select
              className={`${input} border-slate-300`}
              data-field="increment"
              value={settings.values.increment_minutes}
              onChange={(event) => editSettings({ increment_minutes: Number(event.target.value) })}
            >
              {incrementChoices.map((minutes) => (
                <option key={minutes} value={minutes}>
                  {t("rates.minutes", { count: minutes })}
                </option>
              ))}
            </select>
            <MergedNote
              note={settings.notes.increment_minutes}
              text={t("rates.minutes", { count: settings.notes.increment_minutes?.value ?? 0 })}
              field="increment"
            />
          </label>
          <Button
            variant="secondary"
            data-action="save-billing-settings"
            disabled={savingSettings}
            onClick={() => void saveSettings()}
          >
            {t("rates.saveSettings")}
          </Button>
          {messageBox}
        </div>
      ) : (
        // A failed first read has no settings line to stand in; it is shown on its own.
        messageBox
      )}
      <p className="text-sm text-slate-600">{t("rates.incrementHint")}</p>
      <div className="overflow-x-auto">
        <table ref={editor.table} className="w-full min-w-[720px] text-sm" data-rates-table>
          <thead>
            <tr className="border-b border-slate-200 text-left text-slate-600">
              {/* The names take the room the table has; the rate needs little. */}
              <th className={`${cell} w-[30%]`}>{t("rates.nameEs")}</th>
              <th className={`${cell} w-[30%]`}>{t("rates.nameEn")}</th>
              <th className={cell}>{t("rates.pricing")}</th>
              <th className={`${cell} w-32 text-right`}>{t("rates.rate")}</th>
              <th className={`${cell} text-center`}>{t("rates.active")}</th>
              <th className={cell}>
                <span className="sr-only">{t("rates.actions")}</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {editor.types.map((type) => (
              <RateRow
                key={type.id}
                initial={rowOf(type)}
                onSaved={editor.afterSaved}
                justSaved={type.id === editor.savedId}
                onEdit={editor.clearSaved}
                onUnsaved={editor.markRow}
              />
            ))}
            {editor.adding ? <RateRow key="new" initial={newRow} onSaved={editor.afterNewSaved} onUnsaved={editor.markRow} /> : null}
          </tbody>
        </table>
      </div>
      {editor.adding || !editor.typesRead ? null : (
        <Button variant="secondary" data-action="new-rate" onClick={editor.startAdding}>
          <Plus className="size-4" aria-hidden="true" />
          {t("rates.add")}
        </Button>
      )}
    </div>
  );
}
