// The home screen's selection: archive ids with the name each had when it was chosen, so that a
// search that hides a chosen archive never hides it from the delete confirmation.

import type { ArchiveSummary } from "./types";

export type Selection = ReadonlyMap<string, string>;

/** Adds the row when it is not chosen, removes it when it is. */
export function toggleSelected(selection: Selection, row: Pick<ArchiveSummary, "id" | "display_name">): Selection {
  const next = new Map(selection);
  if (next.has(row.id)) next.delete(row.id);
  else next.set(row.id, row.display_name);
  return next;
}

/** True when the list has rows and every listed archive is chosen. */
export function allListedSelected(list: readonly ArchiveSummary[], selection: Selection): boolean {
  return list.length > 0 && list.every((row) => selection.has(row.id));
}

/** Exactly the listed archives. */
export function selectListed(list: readonly ArchiveSummary[]): Selection {
  return new Map(list.map((row) => [row.id, row.display_name]));
}

/**
 * Every chosen archive, named: the listed ones in list order (with their current names), then
 * the ones the current search hides, in the order they were chosen.
 */
export function selectedEntries(
  list: readonly ArchiveSummary[],
  selection: Selection,
): { ids: string[]; names: string[] } {
  const listed = list.filter((row) => selection.has(row.id));
  const listedIds = new Set(listed.map((row) => row.id));
  const hidden = [...selection].filter(([id]) => !listedIds.has(id));
  return {
    ids: [...listed.map((row) => row.id), ...hidden.map(([id]) => id)],
    names: [...listed.map((row) => row.display_name), ...hidden.map(([, name]) => name)],
  };
}

/** The chosen archives that are still in `all` (every archive there is), under their names there. */
export function keepExisting(selection: Selection, all: readonly Pick<ArchiveSummary, "id" | "display_name">[]): Selection {
  const names = new Map(all.map((row) => [row.id, row.display_name]));
  const kept = new Map<string, string>();
  for (const id of selection.keys()) {
    const name = names.get(id);
    if (name !== undefined) kept.set(id, name);
  }
  return kept.size === selection.size && [...kept].every(([id, name]) => selection.get(id) === name) ? selection : kept;
}
