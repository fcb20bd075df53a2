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
 * whose fields were not known yet is loaded again once the documents' preparation is over
 * (`prepared` turns true).
 */
export function useDocumentList(
  archiveId: string | null,
  caseFilter: CaseFilter,
  onError: (error: unknown) => void,
  prepared = true,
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
    if (prepared && unknown) void reload();
    // Only the end of the preparation asks again: a list answered with unknown fields after it
    // is not asked for in a loop.
  }, [prepared]);
  return { documents, reload };
}

/** A content search as the list uses it. */
export interface ContentSearch {
  /** The ids of the documents whose text matches the query, or null without an answer. */
  hits: Set<string> | null;
  /** False when the answer left out the text of documents still being prepared. */
  complete: boolean;
}

/**
 * The content search of a non-blank query. A failed search clears the hits of the previous
 * one. It asks again whenever `again` changes (the end of the documents' preparation, after
 * which a search that was not complete can be).
 */
export function useContentSearch(
  archiveId: string | null,
  caseFilter: CaseFilter,
  query: string,
  documents: readonly DocumentListItem[],
  again: unknown = null,
): ContentSearch {
  const [search, setSearch] = useState<ContentSearch>({ hits: null, complete: true });
  useLoad(
    (signal) => {
      if (archiveId === null || query.trim() === "") {
        setSearch({ hits: null, complete: true });
        return null;
      }
      return askAfter(SEARCH_DELAY_MS, signal, () => documentsApi.search(archiveId, caseFilter, query));
    },
    (answer) => setSearch({ hits: new Set(answer.ids), complete: answer.complete }),
    () => setSearch({ hits: null, complete: true }),
    [archiveId, caseFilter, query, documents, again],
  );
  return search;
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

/**
 * How far the documents' search is brought in step after an unlock, as the backend's events
 * tell it; null when none is under way or it is over. Until then a search answers from what is
 * ready, so the lawyer is told why a document may not be found yet.
 */
export function useDocumentsPreparing(): DocumentsPreparing | null {
  const [progress, setProgress] = useState<DocumentsPreparing | null>(null);
  useEffect(() => {
    let live = true;
    const stop = listen<unknown>(documentsPreparingEvent, (payload) => {
      if (!live || typeof payload !== "object" || payload === null) return;
      const { done, total } = payload as Record<string, unknown>;
      if (typeof done !== "number" || typeof total !== "number") return;
      setProgress(done < total ? { done, total } : null);
    });
    return () => {
      live = false;
      stop();
    };
  }, []);
  return progress;
}
