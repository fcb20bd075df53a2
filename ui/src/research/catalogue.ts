// The court and case-type catalogues as the research screen shows them: labels in the
// interface language, the order of the jurisdiction groups, the filter over places and the
// selection arithmetic of whole groups.

import type { CaseCategory, CategoryGroup, CourtGroup } from "../api";
import spanishCourtNames from "../../../assets/court_names_es.json";

export type { CaseCategory, CatalogueCourt, CategoryGroup, CourtGroup } from "../api";

export interface CategoryCatalogue {
  cats: CaseCategory[];
  groups: CategoryGroup[];
}

const spanishPlaces: Record<string, string> = {
  "District of Columbia": "Distrito de Columbia",
  Hawaii: "Hawái",
  Louisiana: "Luisiana",
  Michigan: "Míchigan",
  Minnesota: "Minesota",
  Mississippi: "Misisipi",
  Missouri: "Misuri",
  "New Hampshire": "Nuevo Hampshire",
  "New Jersey": "Nueva Jersey",
  "New Mexico": "Nuevo México",
  "New York": "Nueva York",
  "North Carolina": "Carolina del Norte",
  "North Dakota": "Dakota del Norte",
  Oregon: "Oregón",
  Pennsylvania: "Pensilvania",
  "Rhode Island": "Rhode Island",
  "South Carolina": "Carolina del Sur",
  "South Dakota": "Dakota del Sur",
  Tennessee: "Tennessee",
  Texas: "Texas",
  Virginia: "Virginia",
  "West Virginia": "Virginia Occidental",
  "Virgin Islands": "Islas Vírgenes",
  "Northern Mariana Islands": "Islas Marianas del Norte",
  "American Samoa": "Samoa Americana",
};

// Shared with the exported research page, which names these courts the same way.
const spanishCourts: Record<string, string> = spanishCourtNames;

export const PUERTO_RICO = "Puerto Rico";

const isSpanish = (language: string) => language.startsWith("es");

/** The name a court is shown by in the interface language. */
export function courtLabel(id: string, name: string, language: string): string {
  return (isSpanish(language) && spanishCourts[id]) || name || id;
}

/** The label of a group of courts; the two fixed groups take their message texts. */
export function groupLabel(key: string, language: string, t: (key: string) => string): string {
  if (key === "federal") return t("research.federalGroup");
  if (key === "other") return t("research.otherGroup");
  return (isSpanish(language) && spanishPlaces[key]) || key;
}

function groupRank(key: string, language: string): number {
  if (key === "other") return 3;
  if (isSpanish(language)) return key === PUERTO_RICO ? 0 : key === "federal" ? 1 : 2;
  return key === "federal" ? 0 : 2;
}

export interface ShownGroup extends CourtGroup {
  label: string;
}

/** The groups in picker order: by rank, then by label compared in the interface language. */
export function orderGroups(
  groups: readonly CourtGroup[],
  language: string,
  t: (key: string) => string,
): ShownGroup[] {
  const collator = new Intl.Collator(language);
  return groups
    .map((group) => ({ ...group, label: groupLabel(group.key, language, t) }))
    .sort((a, b) => groupRank(a.key, language) - groupRank(b.key, language) || collator.compare(a.label, b.label));
}

/** The groups whose label, or one of whose courts' labels, contains the filter text. */
export function filterGroups(groups: readonly ShownGroup[], filter: string, language: string): ShownGroup[] {
  const needle = filter.trim().toLocaleLowerCase(language);
  if (needle === "") return [...groups];
  const has = (text: string) => text.toLocaleLowerCase(language).includes(needle);
  return groups.filter(
    (group) => has(group.label) || group.courts.some((court) => has(courtLabel(court.id, court.name, language))),
  );
}

/** How much of a set of ids is selected. */
export function coverage(ids: readonly string[], selected: readonly string[]): "all" | "some" | "none" {
  const chosen = new Set(selected);
  const count = ids.filter((id) => chosen.has(id)).length;
  if (count === 0) return "none";
  return count === ids.length ? "all" : "some";
}

/** The selection with the ids added (each once) or removed. */
export function toggleIds(selected: readonly string[], ids: readonly string[], on: boolean): string[] {
  if (!on) {
    const gone = new Set(ids);
    return selected.filter((id) => !gone.has(id));
  }
  const result = [...selected];
  for (const id of ids) if (!result.includes(id)) result.push(id);
  return result;
}
