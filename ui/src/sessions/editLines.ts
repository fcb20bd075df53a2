// The lines of the session correction dialog as typed, and how each is priced: from the rate
// the line was billed at, or the type's current rate for a type new to the session.

import { figureNumber } from "../format";
import { centsText, linePrice } from "./billing";
import type { Pricing, RevisionType, Session, SessionLine } from "./types";

/** The most minutes a corrected line may bill. */
export const MAX_LINE_MINUTES = 100_000;
/** The most types of work one session may bill. */
export const MAX_LINES = 8;

/** A line of the dialog as typed. */
export interface EditLine {
  key: number;
  typeId: string;
  hours: string;
  minutes: string;
  amount: string;
}

/** The session's stored lines; a session without line rows counts as one line made from its row. */
export function storedLinesOf(session: Session): SessionLine[] {
  if (session.lines.length > 0) return session.lines;
  return [
    {
      revision_type_id: session.revision_type_id,
      revision_type_name_es: session.revision_type_name_es ?? "",
      revision_type_name_en: session.revision_type_name_en ?? "",
      pricing: session.pricing === "flat" ? "flat" : "hourly",
      rate_cents: session.rate_cents ?? 0,
      billed_minutes: session.billed_minutes ?? 0,
      amount_cents: session.amount_cents ?? 0,
    },
  ];
}

/** The minutes of a line: its hours times 60 plus its minutes, empty boxes counting 0. */
export function editLineMinutes(line: Pick<EditLine, "hours" | "minutes">): number {
  return (line.hours === "" ? 0 : Number(line.hours)) * 60 + (line.minutes === "" ? 0 : Number(line.minutes));
}

/** The pricing of a type for this session: as billed on the session when it was, else as it is now. */
export function pricingOfType(
  typeId: string,
  stored: readonly SessionLine[],
  types: readonly RevisionType[],
): { pricing: Pricing; rate: number } | null {
  // A stored line whose rate is damaged is priced by its type as it now stands, as the backend
  // prices it; a type whose own rate is damaged prices nothing.
  const line = stored.find((l) => l.revision_type_id === typeId);
  const lineRate = line ? figureNumber(line.rate_cents) : null;
  if (line && lineRate !== null) return { pricing: line.pricing, rate: lineRate };
  const type = types.find((t) => t.id === typeId);
  const typeRate = type ? figureNumber(type.rate_cents) : null;
  return type && typeRate !== null ? { pricing: type.pricing, rate: typeRate } : null;
}

/** The price a line's type and time suggest; null when its type prices nothing. */
export function suggestionFor(line: EditLine, stored: readonly SessionLine[], types: readonly RevisionType[]): number | null {
  const pricing = pricingOfType(line.typeId, stored, types);
  return pricing ? linePrice(pricing.pricing, pricing.rate, editLineMinutes(line)) : null;
}

/** The lines as the dialog opens: the stored ones, their time split into hours and minutes. */
export function editLinesOf(stored: readonly SessionLine[]): EditLine[] {
  return stored.map((line, index) => ({
    key: index,
    typeId: line.revision_type_id ?? "",
    // A figure of a damaged row gives empty boxes: it has to be typed anew.
    hours: typeof line.billed_minutes === "number" ? String(Math.floor(line.billed_minutes / 60)) : "",
    minutes: typeof line.billed_minutes === "number" ? String(line.billed_minutes % 60) : "",
    amount: centsText(line.amount_cents),
  }));
}
