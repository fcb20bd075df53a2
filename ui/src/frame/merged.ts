// What the other computers changed, as it reaches the screens: the frame announces each sync
// pass that combined changes made elsewhere, and every screen outside a client that shows
// stored records listens and reads them again in place (keeping the lawyer's place and what
// was typed). A form that reads a record again folds it into its fields with `foldMerged`:
// a field the lawyer has not touched takes the new value; a touched field that the other
// computer changed too keeps the typed text and tells what the other computer put there.

import { useCallback, useEffect, useRef, useState } from "react";
import type { MergedBatch } from "../api";

type Listener = (batches: readonly MergedBatch[]) => void;

const listeners = new Set<Listener>();
let latestDevice: string | null = null;

/** Tells every screen listening that a sync pass combined `batches`. Only the frame calls it. */
export function announceMerged(batches: readonly MergedBatch[]): void {
  if (batches.length === 0) return;
  latestDevice = [...new Set(batches.map((batch) => batch.device))].join(", ");
  for (const listener of [...listeners]) {
    try {
      listener(batches);
    } catch (error) {
      console.error("a screen failed to read the merged changes", error);
    }
  }
}

/** The computer (or computers) the latest combined changes came from; null before any. */
export function mergedDevice(): string | null {
  return latestDevice;
}

/** Calls `reread` after each merge while the component is shown (the latest callback). */
export function useOnMerged(reread: (batches: readonly MergedBatch[]) => void): void {
  const now = useRef(reread);
  now.current = reread;
  useEffect(() => {
    const listener: Listener = (batches) => now.current(batches);
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  }, []);
}

/** What another computer put into a field the lawyer had typed into. */
export interface TheirValue<V> {
  /** The computer it came from; null when it is not known. */
  device: string | null;
  value: V;
}

/** The field values of a form as last read or saved (`base`), as shown, and the notes beside them. */
export interface BasedFields<T> {
  base: T;
  values: T;
  notes: { [K in keyof T]?: TheirValue<T[K]> };
}

/** A form just read or saved: nothing typed, nothing to tell. */
export function basedOn<T>(stored: T): BasedFields<T> {
  return { base: stored, values: stored, notes: {} };
}

/** Whether two values of a field are the same; a form whose texts are stored trimmed says so. */
export type SameValue = (a: unknown, b: unknown) => boolean;

/** Texts compared as they are stored: without the spaces around them. */
export const sameTrimmed: SameValue = (a, b) =>
  typeof a === "string" && typeof b === "string" ? a.trim() === b.trim() : Object.is(a, b);

/** True while some field holds a value typed and not saved. */
export function typedFields<T extends object>(form: BasedFields<T>, same: SameValue = Object.is): boolean {
  return (Object.keys(form.base) as (keyof T)[]).some((key) => !same(form.values[key], form.base[key]));
}

/**
 * Folds `stored` (the record read again) into a form: untouched fields take the stored values;
 * a typed field that the record also changed keeps the typed value, with a note of the stored
 * one from `device`, unless both agree. A note stays until the field is saved or agrees.
 */
export function foldMerged<T extends object>(
  form: BasedFields<T>,
  stored: T,
  device: string | null,
  same: SameValue = Object.is,
): BasedFields<T> {
  const values = { ...form.values };
  const notes = { ...form.notes };
  let changed = false;
  for (const key of Object.keys(stored) as (keyof T)[]) {
    const typed = form.values[key];
    const was = form.base[key];
    const now = stored[key];
    if (same(now, was)) continue;
    changed = true;
    if (same(typed, was)) {
      values[key] = now;
      delete notes[key];
    } else if (same(typed, now)) {
      delete notes[key];
    } else {
      notes[key] = { device, value: now };
    }
  }
  return changed ? { base: stored, values, notes } : form;
}

/**
 * A form's fields over the stored record `stored` (from the frame or a load): each time the
 * record handed in changes, it is folded in (see `foldMerged`). `edit` types into fields;
 * `saved` makes the stored answer of a save the base, with the fields as shown (the typed
 * texts by default, which `same` finds equal to what was stored).
 */
export function useMergedFields<T extends object>(stored: T, same: SameValue = Object.is) {
  const [held, setHeld] = useState(() => ({ form: basedOn(stored), seen: stored }));
  let form = held.form;
  if (!sameRecord(held.seen, stored)) {
    form = foldMerged(held.form, stored, mergedDevice(), same);
    setHeld({ form, seen: stored });
  }
  const edit = useCallback(
    (patch: Partial<T>) => setHeld((h) => ({ ...h, form: { ...h.form, values: { ...h.form.values, ...patch } } })),
    [],
  );
  const saved = useCallback(
    (answer: T, shown?: T) => setHeld((h) => ({ ...h, form: { base: answer, values: shown ?? h.form.values, notes: {} } })),
    [],
  );
  return { values: form.values, notes: form.notes, typed: typedFields(form, same), edit, saved };
}

function sameRecord<T extends object>(a: T, b: T): boolean {
  return (Object.keys(b) as (keyof T)[]).every((key) => Object.is(a[key], b[key]));
}

/** Forgets the merges announced (tests only). */
export function resetMergedForTests(): void {
  listeners.clear();
  latestDevice = null;
}
