// The documents tab's list and content search. Both load through useLoad: an answer that comes
// back after a newer load or search has started is dropped, so a late answer for an older
// filter or query never replaces a newer one.

import { useEffect, useState } from "react";
import {
  documentsApi,
  documentsPreparingEvent,
  listen,
  type CaseFilter,
  type DocumentListItem,
  type DocumentsPreparing,
} from "../api";
import { askAfter, useLoad } from "../kit";
import { inPeriod, matchesQuery, sortByKey, type ListPeriod } from "../lists";

export type FieldsFilter = "any" | "missing" | "complete";
export type DocumentSort = "recent" | "oldest" | "title";

/** The search waits this long after the last change before asking the backend. */
export const SEARCH_DELAY_MS = 250;

/**
 * The archive's documents within the filter; `reload` loads them again. A list with documents
 * whose fields were not known yet is loaded again at the end of each preparation of the
 * documents (`prepared`, the count of those ends, changes).
 */
export function useDocumentList(
  archiveId: string | null,
  caseFilter: CaseFilter,
  onError: (error: unknown) => void,
  prepared = 0,
): { documents: DocumentListItem[]; reload: () => Promise<void> } {
  const [documents, setDocuments] = useState<DocumentListItem[]>([]);
  const reload = useLoad(
    (_, again) => {
      // Another archive or filter starts empty; a reload keeps the rows until the answer.
      if (!again) setDocuments([]);
      return archiveId === null ? null : documentsApi.list(archiveId, caseFilter);
    },
    setDocuments,
    onError,
    [archiveId, caseFilter],
  );
  const unknown = documents.some((doc) => doc.missing_fields === null);
  useEffect(() => {
    if (unknown) void reload();
    // Only the end of a preparation asks again: a list answered with unknown fields after it
    // is not asked for in a loop.
  }, [prepared]);
  return { documents, reload };
}

/**
 * The content search of a non-blank query: the ids of the documents whose text matches it, or
 * null without an answer (a failed search clears the hits of the previous one). It asks again
 * whenever `again` changes: the end of a preparation of the documents, before which the search
 * matched the documents still being prepared by their title alone.
 */
export function useContentSearch(
  archiveId: string | null,
  caseFilter: CaseFilter,
  query: string,
  documents: readonly DocumentListItem[],
  again: unknown = null,
): Set<string> | null {
  const [hits, setHits] = useState<Set<string> | null>(null);
  useLoad(
    (signal) => {
      if (archiveId === null || query.trim() === "") {
        setHits(null);
        return null;
      }
      return askAfter(SEARCH_DELAY_MS, signal, () => documentsApi.search(archiveId, caseFilter, query));
    },
    (ids) => setHits(new Set(ids)),
    () => setHits(null),
    [archiveId, caseFilter, query, documents, again],
  );
  return hits;
}

/** The rows shown: search (title or hit), the two filters, then the sort. */
export function visibleDocuments(
  documents: readonly DocumentListItem[],
  query: string,
  hits: Set<string> | null,
  fields: FieldsFilter,
  period: ListPeriod,
  sort: DocumentSort,
  language: string,
  now: Date = new Date(),
): DocumentListItem[] {
  const kept = documents.filter(
    (doc) =>
      (matchesQuery(query, doc.title) || (hits !== null && hits.has(doc.id))) &&
      // Fields not known yet match neither "missing" nor "complete".
      (fields === "any" || (doc.missing_fields !== null && (fields === "missing") === doc.missing_fields.length > 0)) &&
      inPeriod(doc.updated_at, period, now),
  );
  switch (sort) {
    case "recent":
      return kept;
    case "oldest":
      return sortByKey(kept, (doc) => {
        const at = Date.parse(doc.updated_at);
        return Number.isNaN(at) ? 0 : at;
      });
    case "title":
      return sortByKey(kept, (doc) => doc.title, false, language);
  }
}

/** What the backend's `documents-preparing` events tell. */
export interface DocumentsPreparation {
  /**
   * How far the documents' search is brought in step; null when no preparation is under way.
   * Until it is over a search answers from what is ready, so the lawyer is told why a document
   * may not be found yet.
   */
  progress: DocumentsPreparing | null;
  /**
   * How many preparations were seen to their end. Each end asks the list and the search again,
   * also one whose start came before the tab listened: a search that met a document still
   * being prepared makes the backend tell how far it is, and the end follows.
   */
  ends: number;
}

export function useDocumentsPreparing(): DocumentsPreparation {
  const [preparation, setPreparation] = useState<DocumentsPreparation>({ progress: null, ends: 0 });
  useEffect(() => {
    let live = true;
    const stop = listen<unknown>(documentsPreparingEvent, (payload) => {
      if (!live || typeof payload !== "object" || payload === null) return;
      const { done, total } = payload as Record<string, unknown>;
      if (typeof done !== "number" || typeof total !== "number") return;
      setPreparation(({ ends }) =>
        done < total ? { progress: { done, total }, ends } : { progress: null, ends: ends + 1 },
      );
    });
    return () => {
      live = false;
      stop();
    };
  }, []);
  return preparation;
}
