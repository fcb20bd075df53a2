// The search hits as the backend answers them. They travel back unchanged as the `hit` of the
// save commands, so the screens never rewrite them.

import { courtLabel } from "./catalogue";

import type { DocketHit, OpinionHit, RecapDoc } from "../api";

export type { DocketHit, HitOpinionRef, OpinionHit, RecapDoc, SearchAnswer, SearchKind } from "../api";

export type LocalSort = "server" | "court" | "name";

/** A sorted copy of the loaded hits; "server" keeps the service's order. */
export function sortLocally<T extends { case_name: string; court: string; court_id: string }>(
  hits: readonly T[],
  sort: LocalSort,
  language: string,
): T[] {
  if (sort === "server") return [...hits];
  const collator = new Intl.Collator(language);
  const key = (hit: T) => (sort === "court" ? courtLabel(hit.court_id, hit.court, language) : hit.case_name);
  return [...hits].sort((a, b) => collator.compare(key(a), key(b)));
}

/** The PDF of an opinion hit: that of its first opinion that has one. */
export function hitPdf(hit: OpinionHit): string | null {
  return hit.opinions.find((opinion) => opinion.pdf_path)?.pdf_path ?? null;
}

const opinionKinds = new Set([
  "combined", "unanimous", "lead", "plurality", "concurrence", "concurrenceinpart", "dissent",
  "addendum", "remittitur", "rehearing", "onthemerits", "onmotiontostrike", "trialcourt",
]);

/** The message key of an opinion kind ("020lead" or "lead-opinion" → lead); unknown kinds are "other". */
export function opinionKindKey(kind: string): string {
  const written = kind.replace(/^\d+/, "").replace(/-opinion$/, "").replace(/-/g, "").toLowerCase();
  // The service's own code of a unanimous opinion is "015unamimous".
  const rest = written === "unamimous" ? "unanimous" : written;
  return `research.opinionKinds.${opinionKinds.has(rest) ? rest : "other"}`;
}

/**
 * The name of an opinion's tab, wherever opinions are shown: the kind the loaded text gives,
 * else the kind listed; an unknown kind is an "Opinion", and only a tab without any kind is
 * counted ("Opinion 2").
 */
export function opinionTabLabel(
  t: (key: string, values?: Record<string, unknown>) => string,
  kind: string | null | undefined,
  position: number,
): string {
  return kind ? t(opinionKindKey(kind)) : t("research.opinionN", { n: position + 1 });
}

/** The message key of an opinion's publication status ("Published"); null for one not known. */
export function opinionStatusKey(status: string): string | null {
  const key = status.toLowerCase().replace(/[^a-z]/g, "");
  return opinionStatuses.has(key) ? `research.statuses.${key}` : null;
}

const opinionStatuses = new Set(["published", "unpublished", "errata", "separate", "inchambers", "relatingto", "unknown"]);

/** The number a filing is shown by: "12-3", "12", or "—". */
export function filingNumber(doc: RecapDoc): string {
  const number = doc.document_number || doc.entry_number || "—";
  return doc.attachment_number && doc.attachment_number !== "0" ? `${number}-${doc.attachment_number}` : number;
}

/** The title an attached filing gets: the case name and what names the filing. */
export function filingTitle(hit: DocketHit, doc: RecapDoc): string {
  return `${hit.case_name} - ${doc.description || doc.document_number || doc.id}`;
}
