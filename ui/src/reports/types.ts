// What the report command answers, as far as the reports screen reads it.

import type { SessionLine, SessionRevision } from "../sessions/types";

export interface ReportRow {
  session_id: string;
  archive_id: string;
  archive_name: string;
  case_id: string | null;
  case_number: number | null;
  case_title: string | null;
  opened_at: string;
  duration_s: number;
  billed_minutes: number;
  revision_type_id: string | null;
  revision_type_name_es: string;
  revision_type_name_en: string;
  pricing: string;
  rate_cents: number;
  amount_cents: number;
  currency: string;
  summary: string | null;
  recovered: boolean;
  lines: SessionLine[];
  rate_amount_cents: number;
  edit_count: number;
}

export interface ReportGroup {
  key: string;
  label_es: string;
  label_en: string;
  sessions: number;
  duration_s: number;
  billed_minutes: number;
  amounts: Record<string, number>;
}

export interface ReportChange {
  session_id: string;
  archive_name: string;
  opened_at: string;
  currency: string;
  revision: SessionRevision;
}

/** The rows charged otherwise than their rates give, over the whole report. */
export interface AdjustedRows {
  sessions: number;
  /** Per currency, in the order first met: the amounts less what the rates give, in cents. */
  differences: Record<string, number>;
}

/**
 * One page of the report: `rows` are those from `offset` on; the totals, groups, corrections
 * and adjusted rows are the whole report's (`total.sessions` counts all its rows).
 */
export interface ReportAnswer {
  rows: ReportRow[];
  by_archive: ReportGroup[];
  by_type: ReportGroup[];
  total: ReportGroup;
  changes: ReportChange[];
  offset: number;
  adjusted: AdjustedRows;
}
