// One row of the rates table while it is typed in: its values, whether they differ from the
// type as stored, and its save. The type read again (after a merge) fills the fields not typed
// into and is told beside a typed field it changed too.

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { archivesApi } from "../api";
import { parseMoney } from "../format";
import { useUnsavedWork } from "../frame/heldWork";
import { useMergedFields } from "../frame/merged";
import { failed, fieldLines, said, type Message } from "../kit";
import { rowOf, type RowValues } from "./rateRows";

export interface RateRowInputs {
  initial: RowValues;
  onSaved: (id: string, field: string | null) => void;
  onEdit?: () => void;
  onUnsaved: (key: string, unsaved: boolean) => void;
}

export function useRateRow({ initial, onSaved, onEdit, onUnsaved }: RateRowInputs) {
  const { values, notes, typed, edit, saved } = useMergedFields(initial);
  const [message, setMessage] = useState<Message | null>(null);
  const [saving, setSaving] = useState(false);
  const isNew = initial.id === null;
  // The new row counts as unsaved once something was typed in it.
  const unsaved = typed;
  const rowKey = initial.id ?? "new";
  // A new row comes in below the list, where a long list puts it past the window's edge: it is
  // brought into view and typed in at once.
  const rowRef = useRef<HTMLTableRowElement>(null);
  useLayoutEffect(() => {
    const element = rowRef.current;
    if (!isNew || !element) return;
    element.scrollIntoView?.({ block: "nearest" });
    element.querySelector<HTMLElement>('[data-field="name_es"]')?.focus();
  }, [isNew]);
  useEffect(() => {
    onUnsaved(rowKey, unsaved);
  }, [rowKey, unsaved, onUnsaved]);
  useEffect(() => () => onUnsaved(rowKey, false), [rowKey, onUnsaved]);
  // Held in the register itself, with what was typed: wherever the table is shown (the settings,
  // the rates dialog), a way out asks, and a window that can save no more lists the row.
  const { t, i18n } = useTranslation();
  useUnsavedWork(unsaved, {
    typed: () => [
      {
        place: isNew
          ? said("takenFolder.rateNew")
          : said("takenFolder.rateEdit", { name: i18n.language.startsWith("es") ? initial.name_es : initial.name_en }),
        text: fieldLines([
          [t("rates.nameEs"), values.name_es],
          [t("rates.nameEn"), values.name_en],
          [t("rates.pricing"), t(values.pricing === "flat" ? "rates.flat" : "rates.hourly")],
          [t("rates.rate"), values.rate],
        ]),
      },
    ],
  });

  const change = (patch: Partial<RowValues>) => {
    edit(patch);
    setMessage(null);
    onEdit?.();
  };

  const save = async () => {
    const rate = parseMoney(values.rate);
    if (rate === undefined) {
      setMessage({ kind: "error", text: said("rates.invalidRate") });
      return;
    }
    setSaving(true);
    const focused = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const field = focused?.closest("[data-rate-row]") ? (focused.dataset.field ?? null) : null;
    try {
      const stored = await archivesApi.saveRevisionType({
        id: values.id,
        name_es: values.name_es,
        name_en: values.name_en,
        pricing: values.pricing,
        rate_cents: rate,
        active: values.active,
      });
      setMessage(null);
      // The row shows the type as stored (the rate written out), which the list read again
      // after the save brings too: it is no change of another computer's.
      if (typeof stored?.id === "string") saved(rowOf(stored), rowOf(stored));
      onSaved(typeof stored?.id === "string" ? stored.id : (values.id ?? ""), field);
    } catch (failure) {
      setMessage({ kind: "error", text: failed(failure) });
    } finally {
      setSaving(false);
    }
  };

  return {
    values,
    notes,
    message,
    saving,
    rowKey,
    rowRef,
    dirty: isNew || unsaved,
    rateUnreadable: parseMoney(values.rate) === undefined,
    change,
    save,
  };
}
