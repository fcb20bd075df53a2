// The rates table's rows as typed, and the look its fields share.

import type { KeyboardEvent } from "react";
import { centsText } from "./billing";
import type { Pricing, RevisionType } from "./types";

/** A row of the table as typed. */
export interface RowValues {
  id: string | null;
  name_es: string;
  name_en: string;
  pricing: Pricing;
  rate: string;
  active: boolean;
}

export function rowOf(type: RevisionType): RowValues {
  return {
    id: type.id,
    name_es: type.name_es,
    name_en: type.name_en,
    pricing: type.pricing,
    rate: centsText(type.rate_cents),
    active: type.active,
  };
}

export const newRow: RowValues = { id: null, name_es: "", name_en: "", pricing: "hourly", rate: "0.00", active: true };


/** Enter in a text field (not in a picker, which opens with it) asks for the save. */
export function isEnterInField(event: KeyboardEvent): boolean {
  return event.key === "Enter" && event.target instanceof HTMLInputElement && event.target.type !== "checkbox";
}

export const cell = "px-2 py-2 align-middle";
// Focus is drawn as an outline, not a ring: the window's engine draws no shadow, and so no
// ring, around a drop-down list.
const field =
  "rounded-lg border bg-white px-2 py-1.5 outline-none focus:border-brand-500 focus:outline-2 focus:outline-solid focus:outline-brand-500";
export const input = `w-full min-w-0 ${field}`;
// Wide enough for an amount such as 12,500.00 at any table width.
export const rateInput = `w-full min-w-28 ${field}`;
