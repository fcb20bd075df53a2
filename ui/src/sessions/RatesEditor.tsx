// The rates section of the settings: the types of work with their names, pricing, rate and
// active flag, and the two billing settings (currency and increment). Every change is saved
// to the backend at once, one type or the settings at a time; nothing is kept here. Enter in a
// row saves that row; the screen around the editor hears whether anything typed is unsaved.

import { Plus } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { archivesApi, type BillingSettings } from "../api";
import { parseMoney } from "../format";
import { Alert, Button, type Message, failed, said, useSay, useTellUnsaved, useUnsavedKeys, useLoad } from "../kit";
import { centsText } from "./billing";
import type { Pricing, RevisionType } from "./types";

/** The billing increments offered, in minutes. */
export const incrementChoices = [1, 5, 6, 10, 15, 30, 60] as const;

/** A row of the table as typed. */
interface RowValues {
  id: string | null;
  name_es: string;
  name_en: string;
  pricing: Pricing;
  rate: string;
  active: boolean;
}

function rowOf(type: RevisionType): RowValues {
  return {
    id: type.id,
    name_es: type.name_es,
    name_en: type.name_en,
    pricing: type.pricing,
    rate: centsText(type.rate_cents),
    active: type.active,
  };
}

const newRow: RowValues = { id: null, name_es: "", name_en: "", pricing: "hourly", rate: "0.00", active: true };

function sameRow(a: RowValues, b: RowValues): boolean {
  return (
    a.name_es === b.name_es &&
    a.name_en === b.name_en &&
    a.pricing === b.pricing &&
    a.rate === b.rate &&
    a.active === b.active
  );
}

function sameSettings(a: BillingSettings, b: BillingSettings): boolean {
  return a.currency === b.currency && a.increment_minutes === b.increment_minutes;
}

const cell = "px-2 py-2 align-middle";
/** Enter in a text field (not in a picker, which opens with it) asks for the save. */
function isEnterInField(event: KeyboardEvent): boolean {
  return event.key === "Enter" && event.target instanceof HTMLInputElement && event.target.type !== "checkbox";
}

const field = "rounded-lg border bg-white px-2 py-1.5 outline-none focus:border-brand-500";
const input = `w-full min-w-0 ${field}`;
// Wide enough for an amount such as 12,500.00 at any table width.
const rateInput = `w-full min-w-28 ${field}`;

interface RateRowProps {
  initial: RowValues;
  /** The row was saved as the type `id`; `field` is the row's field that had focus, if any. */
  onSaved: (id: string, field: string | null) => void;
  /** This row was the last one saved: it says so until it or another row changes. */
  justSaved?: boolean;
  onEdit?: () => void;
  /** Whether the row holds typed values that are not saved; false again when it goes. */
  onUnsaved: (key: string, unsaved: boolean) => void;
}

function RateRow({ initial, onSaved, justSaved = false, onEdit, onUnsaved }: RateRowProps) {
  const { t } = useTranslation();
  const say = useSay();
  const [values, setValues] = useState(initial);
  const [message, setMessage] = useState<Message | null>(null);
  const [saving, setSaving] = useState(false);
  const isNew = initial.id === null;
  const dirty = isNew || !sameRow(values, initial);
  const rateUnreadable = parseMoney(values.rate) === undefined;
  // The new row counts as unsaved once something was typed in it.
  const unsaved = !sameRow(values, initial);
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

  const change = (patch: Partial<RowValues>) => {
    setValues((v) => ({ ...v, ...patch }));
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
      onSaved(typeof stored?.id === "string" ? stored.id : (values.id ?? ""), field);
    } catch (failure) {
      setMessage({ kind: "error", text: failed(failure) });
    } finally {
      setSaving(false);
    }
  };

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
      </td>
      <td className={cell}>
        <input
          className={`${input} border-slate-300`}
          aria-label={t("rates.nameEn")}
          data-field="name_en"
          value={values.name_en}
          onChange={(event) => change({ name_en: event.target.value })}
        />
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

/** Billing settings as stored and as being edited. */
interface SettingsState {
  stored: BillingSettings;
  draft: BillingSettings;
}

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
  const [types, setTypes] = useState<RevisionType[]>([]);
  // The list has been read once: until then a "new type" button would only stand where the
  // list is about to push it.
  const [typesRead, setTypesRead] = useState(false);
  const [settings, setSettings] = useState<SettingsState | null>(null);
  const [reload, setReload] = useState(0);
  const [adding, setAdding] = useState(false);
  const [message, setMessage] = useState<Message | null>(null);
  const [savingSettings, setSavingSettings] = useState(false);

  // The error text is that of the render that asked; only the reload counter asks again.
  const showFailure = (failure: unknown) => setMessage({ kind: "error", text: failed(failure) });
  useLoad(
    () => archivesApi.listRevisionTypes(true),
    (answer) => {
      if (Array.isArray(answer)) setTypes(answer);
      setTypesRead(true);
    },
    (failure) => {
      setTypesRead(true);
      showFailure(failure);
    },
    [reload],
  );
  useLoad(
    () => archivesApi.getBillingSettings(),
    (answer) =>
      // Settings being edited stay as typed: reading them again after a saved type of work
      // must not throw the edits away.
      setSettings((previous) =>
        previous && !sameSettings(previous.draft, previous.stored)
          ? { stored: answer, draft: previous.draft }
          : { stored: answer, draft: answer },
      ),
    showFailure,
    [reload],
  );

  const editSettings = (patch: Partial<BillingSettings>) => {
    setSettings((s) => (s ? { ...s, draft: { ...s.draft, ...patch } } : s));
    setMessage(null);
  };

  const saveSettings = async () => {
    if (!settings) return;
    setSavingSettings(true);
    try {
      const answer = await archivesApi.saveBillingSettings(settings.draft);
      setSettings({ stored: answer, draft: answer });
      setMessage({ kind: "success", text: said("common.saved") });
    } catch (failure) {
      setMessage({ kind: "error", text: failed(failure) });
    } finally {
      setSavingSettings(false);
    }
  };

  // A saved type reads the list again; only the new row's own save closes it, so what is typed
  // there survives the save of another row.
  const [savedId, setSavedId] = useState<string | null>(null);
  const reloadTypes = () => setReload((n) => n + 1);
  // A saved row is drawn anew from the list read again: focus goes back to the field it was in,
  // in the saved row, rather than to the dialog's first field.
  const refocus = useRef<{ id: string; field: string } | null>(null);
  const table = useRef<HTMLTableElement>(null);
  useLayoutEffect(() => {
    const wanted = refocus.current;
    if (!wanted) return;
    const rows = Array.from(table.current?.querySelectorAll<HTMLElement>("[data-rate-row]") ?? []);
    const row = rows.find((element) => element.dataset.rateRow === wanted.id);
    const target = Array.from(row?.querySelectorAll<HTMLElement>("[data-field]") ?? []).find(
      (element) => element.dataset.field === wanted.field,
    );
    if (!target) return;
    refocus.current = null;
    target.focus();
  }, [types]);
  const afterSaved = (id: string, field: string | null) => {
    setSavedId(id);
    refocus.current = { id, field: field ?? "name_es" };
    reloadTypes();
  };
  const afterNewSaved = (id: string, field: string | null) => {
    setAdding(false);
    setSavedId(id === "" ? null : id);
    refocus.current = id === "" ? null : { id, field: field ?? "name_es" };
    reloadTypes();
  };

  const root = useRef<HTMLDivElement>(null);
  const settingsShown = settings !== null;
  useLayoutEffect(() => {
    if (!focusFirstField || !settingsShown) return;
    const active = document.activeElement;
    // What was typed in meanwhile keeps its focus.
    if (active instanceof HTMLElement && root.current?.contains(active) && active.matches("input, select, textarea")) return;
    root.current?.querySelector<HTMLElement>('[data-field="currency"]')?.focus();
  }, [focusFirstField, settingsShown]);

  const [unsavedRows, markRow] = useUnsavedKeys();
  const unsaved = unsavedRows.size > 0 || (settings !== null && !sameSettings(settings.draft, settings.stored));
  useTellUnsaved(unsaved, onUnsavedChange);

  const messageBox = message ? (
    <div data-rates-message={message.kind}>
      <Alert kind={message.kind}>{say(message.text)}</Alert>
    </div>
  ) : null;

  return (
    <div ref={root} className="space-y-4" data-rates-editor>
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
              value={settings.draft.currency}
              onChange={(event) => editSettings({ currency: event.target.value })}
            />
          </label>
          <label className="block">
            <span className="mb-1 block text-sm font-medium text-slate-700">{t("rates.increment")}</span>
            <select
              className={`${input} border-slate-300`}
              data-field="increment"
              value={settings.draft.increment_minutes}
              onChange={(event) => editSettings({ increment_minutes: Number(event.target.value) })}
            >
              {incrementChoices.map((minutes) => (
                <option key={minutes} value={minutes}>
                  {t("rates.minutes", { count: minutes })}
                </option>
              ))}
            </select>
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
        <table ref={table} className="w-full min-w-[720px] text-sm" data-rates-table>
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
            {types.map((type) => (
              <RateRow
                key={JSON.stringify(type)}
                initial={rowOf(type)}
                onSaved={afterSaved}
                justSaved={type.id === savedId}
                onEdit={() => setSavedId(null)}
                onUnsaved={markRow}
              />
            ))}
            {adding ? <RateRow key="new" initial={newRow} onSaved={afterNewSaved} onUnsaved={markRow} /> : null}
          </tbody>
        </table>
      </div>
      {adding || !typesRead ? null : (
        <Button variant="secondary" data-action="new-rate" onClick={() => setAdding(true)}>
          <Plus className="size-4" aria-hidden="true" />
          {t("rates.add")}
        </Button>
      )}
    </div>
  );
}
