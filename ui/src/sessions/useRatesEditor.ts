// The rates editor's state: the types of work and the billing settings as read, the settings
// as typed, the new row while it is open, the row saved last and where focus goes back to once
// the list is read again after a save.

import { useLayoutEffect, useRef, useState } from "react";
import { archivesApi, type BillingSettings } from "../api";
import { basedOn, foldMerged, mergedDevice, typedFields, useOnMerged, type BasedFields } from "../frame/merged";
import { failed, said, useLoad, useTellUnsaved, useUnsavedKeys, type Message } from "../kit";
import type { RevisionType } from "./types";

/** The billing settings as stored (the base), as typed, and what a merge changed under typing. */
type SettingsState = BasedFields<BillingSettings>;

/** The billing settings as shown: the fields a save sends. */
function settingsOf(answer: BillingSettings): BillingSettings {
  return { currency: answer.currency, increment_minutes: answer.increment_minutes };
}

export function useRatesEditor(focusFirstField: boolean, onUnsavedChange?: (unsaved: boolean) => void) {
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
      setTypes(answer);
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
      // Settings being edited stay as typed: reading them again (after a saved type of work, or
      // a merge) fills only what was not typed into, and tells what a merge changed under it.
      setSettings((previous) =>
        previous ? foldMerged(previous, settingsOf(answer), mergedDevice()) : basedOn(settingsOf(answer)),
      ),
    showFailure,
    [reload],
  );

  const editSettings = (patch: Partial<BillingSettings>) => {
    setSettings((s) => (s ? { ...s, values: { ...s.values, ...patch } } : s));
    setMessage(null);
  };

  const saveSettings = async () => {
    if (!settings) return;
    setSavingSettings(true);
    try {
      const answer = await archivesApi.saveBillingSettings(settings.values);
      setSettings(basedOn(settingsOf(answer)));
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
  // What another computer changed is read again; the rows and settings keep what is typed.
  useOnMerged(reloadTypes);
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
  const unsaved = unsavedRows.size > 0 || (settings !== null && typedFields(settings));
  useTellUnsaved(unsaved, onUnsavedChange);

  return {
    root,
    table,
    types,
    typesRead,
    settings,
    message,
    savingSettings,
    editSettings,
    saveSettings,
    adding,
    startAdding: () => setAdding(true),
    savedId,
    clearSaved: () => setSavedId(null),
    afterSaved,
    afterNewSaved,
    markRow,
  };
}
