// One type of work in the rates table: its names, pricing, rate and active flag, with its own
// save (the button, or Enter in one of its fields) and what that save answered.

import { useTranslation } from "react-i18next";
import { MergedNote } from "../frame/MergedNote";
import { Button, useSay } from "../kit";
import { cell, input, isEnterInField, rateInput, type RowValues } from "./rateRows";
import { useRateRow } from "./useRateRow";

export interface RateRowProps {
  initial: RowValues;
  /** The row was saved as the type `id`; `field` is the row's field that had focus, if any. */
  onSaved: (id: string, field: string | null) => void;
  /** This row was the last one saved: it says so until it or another row changes. */
  justSaved?: boolean;
  onEdit?: () => void;
  /** Whether the row holds typed values that are not saved; false again when it goes. */
  onUnsaved: (key: string, unsaved: boolean) => void;
}

export function RateRow({ initial, onSaved, justSaved = false, onEdit, onUnsaved }: RateRowProps) {
  const { t } = useTranslation();
  const say = useSay();
  const { values, notes, message, saving, rowKey, rowRef, dirty, rateUnreadable, change, save } = useRateRow({
    initial,
    onSaved,
    onEdit,
    onUnsaved,
  });

  return (
    <tr
      ref={rowRef}
      className={values.active ? "" : "opacity-55"}
      data-rate-row={rowKey}
      onKeyDown={(event) => {
        if (!isEnterInField(event)) return;
        event.preventDefault();
        if (dirty && !saving) void save();
      }}
    >
      <td className={cell}>
        <input
          className={`${input} border-slate-300`}
          aria-label={t("rates.nameEs")}
          data-field="name_es"
          value={values.name_es}
          onChange={(event) => change({ name_es: event.target.value })}
        />
        <MergedNote note={notes.name_es} field="name_es" />
      </td>
      <td className={cell}>
        <input
          className={`${input} border-slate-300`}
          aria-label={t("rates.nameEn")}
          data-field="name_en"
          value={values.name_en}
          onChange={(event) => change({ name_en: event.target.value })}
        />
        <MergedNote note={notes.name_en} field="name_en" />
      </td>
      <td className={`${cell} min-w-36`}>
        <select
          className={`${input} border-slate-300`}
          aria-label={t("rates.pricing")}
          data-field="pricing"
          value={values.pricing}
          onChange={(event) => change({ pricing: event.target.value === "flat" ? "flat" : "hourly" })}
        >
          <option value="hourly">{t("rates.hourly")}</option>
          <option value="flat">{t("rates.flat")}</option>
        </select>
        <MergedNote note={notes.pricing} text={t(notes.pricing?.value === "flat" ? "rates.flat" : "rates.hourly")} field="pricing" />
      </td>
      <td className={cell}>
        <input
          className={`${rateInput} text-right tabular-nums ${rateUnreadable ? "border-red-500" : "border-slate-300"}`}
          inputMode="decimal"
          size={8}
          aria-label={t("rates.rate")}
          aria-invalid={rateUnreadable}
          data-field="rate"
          value={values.rate}
          onChange={(event) => change({ rate: event.target.value })}
        />
        <MergedNote note={notes.rate} field="rate" />
      </td>
      <td className={`${cell} text-center`}>
        <input
          type="checkbox"
          className="h-4 w-4 accent-brand-700"
          aria-label={t("rates.active")}
          data-field="active"
          checked={values.active}
          onChange={(event) => change({ active: event.target.checked })}
        />
        <MergedNote note={notes.active} text={t(notes.active?.value ? "rates.activeYes" : "rates.activeNo")} field="active" />
      </td>
      <td className={`${cell} w-40`}>
        {message ? (
          <span
            className={`text-sm ${message.kind === "success" ? "text-emerald-700" : "text-red-600"}`}
            role={message.kind === "success" ? "status" : "alert"}
            data-row-message={message.kind}
          >
            {say(message.text)}
          </span>
        ) : dirty ? (
          <Button className="px-3 py-1.5" data-action="save-rate" disabled={saving} onClick={() => void save()}>
            {t("common.save")}
          </Button>
        ) : justSaved ? (
          <span className="text-sm text-emerald-700" role="status" data-row-message="saved">
            {t("common.saved")}
          </span>
        ) : null}
      </td>
    </tr>
  );
}
