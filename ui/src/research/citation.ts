// Texts of saved research: citations, court names and calendar dates.

import { formatDate } from "../format";
import type { ResearchItem, SavedOpinionHit } from "./types";

/** "Case, 1 U.S. 1, 2 S. Ct. 3 (Court 2010)": the citation text of an opinion hit. */
export function opinionCitation(hit: SavedOpinionHit): string {
  const parts = [hit.case_name];
  if (Array.isArray(hit.citations) && hit.citations.length > 0) parts.push(hit.citations.join(", "));
  else if (hit.docket_number) parts.push(`No. ${hit.docket_number}`);
  let text = parts.join(", ");
  const court = hit.court_citation || hit.court || "";
  const year = hit.date_filed ? hit.date_filed.slice(0, 4) : "";
  const tail = [court, year].filter((part) => part !== "").join(" ");
  if (tail !== "") text += ` (${tail})`;
  return text;
}

/** A usable saved opinion hit, or null. */
function opinionHitOf(content: unknown): SavedOpinionHit | null {
  if (typeof content !== "object" || content === null) return null;
  const hit = (content as { hit?: unknown }).hit;
  if (typeof hit !== "object" || hit === null) return null;
  return typeof (hit as { case_name?: unknown }).case_name === "string" ? (hit as SavedOpinionHit) : null;
}

/** The text "copy citation" writes: the opinion's citation, else title, number and court. */
export function savedCitationText(item: ResearchItem, content: unknown): string {
  const hit = item.kind === "opinion" ? opinionHitOf(content) : null;
  if (hit) return opinionCitation(hit);
  return [item.title, item.docket_number ? `No. ${item.docket_number}` : null, item.court]
    .filter((part): part is string => part !== null && part !== "")
    .join(", ");
}

/** The name a court is shown by. */
export function courtDisplayName(court: string): string {
  return court;
}

/** A calendar date ("YYYY-MM-DD") read as local noon, so it never shifts a day. */
export function formatFiledDate(date: string, language: string): string {
  return formatDate(/^\d{4}-\d{2}-\d{2}$/.test(date) ? `${date}T12:00:00` : date, language);
}
