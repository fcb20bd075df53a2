// Shapes of what the session and billing commands answer. The call layer hands these back
// untyped; the screens of this folder read them through these interfaces.

export type Pricing = "hourly" | "flat";

/** One billed type of work of a closed session, with the names, pricing and rate it was billed at. */
export interface SessionLine {
  revision_type_id: string | null;
  revision_type_name_es: string;
  revision_type_name_en: string;
  pricing: Pricing;
  rate_cents: number;
  billed_minutes: number;
  amount_cents: number;
}

/** A work session; every billing member is null while it is open. */
export interface Session {
  id: string;
  archive_id: string;
  opened_at: string;
  last_heartbeat_at: string;
  closed_at: string | null;
  close_reason: string | null;
  revision_type_id: string | null;
  revision_type_name_es: string | null;
  revision_type_name_en: string | null;
  pricing: string | null;
  rate_cents: number | null;
  currency: string | null;
  duration_s: number | null;
  billed_minutes: number | null;
  amount_cents: number | null;
  summary: string | null;
  case_id: string | null;
  edit_count: number;
  lines: SessionLine[];
}

/** What the close dialog needs of the open session. */
export interface SessionToClose {
  session: { id: string; archive_id: string; last_heartbeat_at: string };
  archive_name: string;
  orphaned: boolean;
}

/** A type of work with its current pricing and rate. */
export interface RevisionType {
  id: string;
  name_es: string;
  name_en: string;
  pricing: Pricing;
  rate_cents: number;
  sort_order: number;
  active: boolean;
}

export interface Charge {
  billed_minutes: number;
  amount_cents: number;
}

export interface CloseOption {
  revision_type: RevisionType;
  charge: Charge;
}

/** The price of closing a session now, for every active type of work. */
export interface ClosePreview {
  session_id: string;
  ends_at: string;
  duration_s: number;
  currency: string;
  orphaned: boolean;
  options: CloseOption[];
  billed_minutes: number;
  increment_minutes: number;
}

/** The billing of a session as a correction stored it, before or after. */
export interface SessionSnapshot {
  amount_cents?: number | null;
  billed_minutes?: number | null;
  lines?: SessionLine[] | null;
  pricing?: string | null;
  rate_cents?: number | null;
  revision_type_id?: string | null;
  revision_type_name_en?: string | null;
  revision_type_name_es?: string | null;
  summary?: string | null;
}

/** One correction of a closed session; a snapshot that could not be read is null. */
export interface SessionRevision {
  id: string;
  edited_at: string;
  before: SessionSnapshot | null;
  after: SessionSnapshot | null;
  reason: string | null;
}

/** The case of an archive as the pickers and the sessions table name it. */
export interface CaseChoice {
  id: string;
  number: number;
  title: string;
}
