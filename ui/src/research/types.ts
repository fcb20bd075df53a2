// The saved-research records as the backend answers them (the members the screens read).

/** One saved item as lists show it. */
export interface ResearchItem {
  id: string;
  archive_id: string;
  case_id: string | null;
  kind: "opinion" | "docket";
  source: string;
  source_id: string;
  title: string;
  citation: string | null;
  court: string | null;
  court_id: string | null;
  date_filed: string | null;
  docket_number: string | null;
  url: string | null;
  created_at: string;
  quote_count: number;
}

/** A marked passage with the lawyer's current note. */
export interface ResearchQuote {
  id: string;
  item_id: string;
  opinion_id: string | null;
  quote: string;
  note: string;
  created_at: string;
  updated_at: string;
  revision_count: number;
}

/** One stored version of a quote's note. */
export interface ResearchQuoteRevision {
  id: string;
  note: string;
  created_at: string;
}

/** One opinion text kept with a saved opinion. */
export interface SavedOpinion {
  id: string;
  kind: string;
  author: string | null;
  html: string;
  pdf_path: string | null;
}

/** One filing of a saved docket. */
export interface SavedFiling {
  id: string;
  document_number: string | null;
  entry_number: string | null;
  description: string;
  entry_date: string | null;
  available: boolean;
  pdf_path: string | null;
}

/** The saved hit of an opinion (the members the citation reads). */
export interface SavedOpinionHit {
  case_name: string;
  citations: string[];
  court: string;
  court_citation: string | null;
  date_filed: string | null;
  docket_number: string | null;
}

/** The saved hit of a docket. */
export interface SavedDocketHit {
  documents: SavedFiling[];
}

/** The snapshot kept with an item; null when the stored one could not be read. */
export interface SavedContent {
  hit?: unknown;
  opinions?: SavedOpinion[];
}

export interface ResearchItemDetail extends ResearchItem {
  content: SavedContent | null;
  quotes: ResearchQuote[];
}
