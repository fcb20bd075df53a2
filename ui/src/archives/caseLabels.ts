// How every screen names a case and a case scope.

import type { TFunction } from "i18next";
import type { CaseFilter, Figure } from "../api";
import { figureMark } from "../format";

/** What naming a case needs of it. */
export interface CaseName {
  id: string;
  number: Figure;
  title: string;
}

/** "#3 Custody": the number and the title. */
export function caseLabel(c: { number: Figure; title: string }): string {
  // A damaged stored number shows as a damaged text does.
  const number = typeof c.number === "number" ? String(c.number) : figureMark("damaged", "");
  return `#${number} ${c.title}`;
}

/** The label of the live case with this id, or the deleted-case text. */
export function caseLabelOrDeleted(cases: readonly CaseName[], id: string | null, t: TFunction): string {
  const found = id === null ? undefined : cases.find((c) => c.id === id);
  return found ? caseLabel(found) : t("history.deletedCase");
}

/** The label of the case a filter names, or the fallback for "all", "general" and unknown ids. */
export function caseFilterLabel(filter: CaseFilter, cases: readonly CaseName[], fallback: string): string {
  const found = cases.find((c) => c.id === filter);
  return found ? caseLabel(found) : fallback;
}

/** Where the research screens save: an archive, its cases and the case chosen by default. */
export interface SaveContext {
  archiveId: string;
  cases: readonly CaseName[];
  defaultCaseId: string | null;
}

/** The label of a case of the context, or the general text. */
export function saveTargetLabel(context: SaveContext, caseId: string | null, t: TFunction): string {
  const found = caseId === null ? undefined : context.cases.find((c) => c.id === caseId);
  return found ? caseLabel(found) : t("cases.general");
}

export interface SaveTarget {
  archiveId: string;
  caseId: string | null;
  label: string;
}

export function saveTarget(context: SaveContext, caseId: string | null, t: TFunction): SaveTarget {
  return { archiveId: context.archiveId, caseId, label: saveTargetLabel(context, caseId, t) };
}
