// Shapes of the values that cross the command boundary. Object fields are snake_case as the
// backend writes them; only the argument keys of a call are camelCase. One file on purpose,
// though long: every answer and argument shape of every command sits here beside the others,
// so that a command's shape is checked against the backend in one place.

export type Lang = "es" | "en";

/** The error object of every failed command. */
export interface CommandError {
  code: string;
  message: string;
  detail: string | null;
  retry_after: number | null;
  values: Record<string, number> | null;
}

export type LockPolicy =
  | { mode: "always" }
  | { mode: "after"; minutes: number }
  | { mode: "never" };

export interface AppStatus {
  /**
   * "held": another Pendrel holds the data folder; nothing of it is open here. "taken": it was
   * opened on another computer while open here; nothing more is saved here.
   */
  stage: "needs_setup" | "locked" | "unlocked" | "held" | "taken";
  locale: string;
  app_version: string;
  schema_version: number | null;
  latest_schema_version: number;
  data_dir: string;
  lock: LockPolicy;
  /** While "held" or "taken": who holds the data folder, as its lock file names it (null: it names none). */
  holder?: DataFolderHolder | null;
}

/**
 * What the tidying of exports cut short in an earlier run left, as the latest unlock found it.
 * While it still runs `pending` is true and both lists are empty.
 */
export interface UntidiedExports {
  pending: boolean;
  /** The folders where an export waits to be tidied until its drive is attached again. */
  waiting: string[];
  /** The folders where an export waits to be tidied because the drive there refused a change. */
  refused: string[];
  /** Files of such an export kept because the lawyer had changed them after it was cut. */
  kept_changed: string[];
  /**
   * Each record still waiting: the file or folder its export left (`name`) in `folder`, what the
   * lawyer can look for on that drive, and why it waits. She may end one herself.
   */
  records: UntidiedExportRecord[];
}

export interface UntidiedExportRecord {
  id: number;
  folder: string;
  name: string;
  why: "waiting" | "refused";
}

/** The Pendrel that holds a data folder. */
export interface DataFolderHolder {
  /** Its computer's name. */
  computer: string;
  /** When it took the folder, in seconds since 1970; null when its lock file does not say. */
  since: number | null;
  /** Of another computer: whether it still runs cannot be looked at from here. */
  elsewhere: boolean;
  /**
   * Of this computer where its processes cannot be looked at (the system's process files are
   * unreadable): whether it still runs cannot be told here either; judged by its signs as one of
   * another computer.
   */
  cannot_look?: boolean;
  /** False for the lock file of an earlier Pendrel, which leaves no sign of running. */
  renews?: boolean;
  /**
   * Elsewhere or cannot_look: it has shown no sign of running for a while, and may be taken
   * over.
   */
  lapsed?: boolean;
  /** Elsewhere or cannot_look: whether a sign of it running has been seen here. */
  renewal_seen?: boolean;
  /** Elsewhere or cannot_look, not lapsed: in how many milliseconds it lapses without a sign. */
  lapses_in_ms?: number | null;
  /** When it last showed it was running, in seconds since 1970; null when unknown. */
  last_seen?: number | null;
  /** Of another computer that bears this computer's name. */
  same_name?: boolean;
}

export interface ProfileInput {
  full_name: string;
  email: string;
  firm_name: string;
  bar_number: string;
}

export interface Profile extends ProfileInput {
  id: string;
  created_at: string;
  updated_at: string;
}

export interface MigrationInfo {
  from: number;
  to: number;
  backup: string | null;
}

export interface UnlockAnswer {
  migration: MigrationInfo;
}

export type ArchiveKind = "person" | "entity";

export interface PersonDetails {
  first_name: string | null;
  last_name: string | null;
  id_number: string | null;
  date_of_birth: string | null;
  phone: string | null;
  email: string | null;
  address: string | null;
  occupation: string | null;
  notes: string | null;
}

export interface EntityDetails {
  legal_name: string | null;
  entity_type: string | null;
  registration_number: string | null;
  tax_id: string | null;
  representative_name: string | null;
  representative_title: string | null;
  phone: string | null;
  email: string | null;
  address: string | null;
  notes: string | null;
}

export interface ArchiveInput {
  kind: ArchiveKind;
  display_name: string;
  reference: string | null;
  person: PersonDetails | null;
  entity: EntityDetails | null;
}

export type CaseStatus = "open" | "pending" | "on_hold" | "closed";

export interface CaseInput {
  title: string;
  reference: string;
  description: string;
  status: CaseStatus;
}

/** "all", "general" (items without a case) or a case id. */
export type CaseFilter = string;

export type CloseLine =
  | { revision_type_id: string }
  | { revision_type_id: string; billed_minutes: number };

export interface RevisionTypeInput {
  id: string | null;
  name_es: string;
  name_en: string;
  pricing: "hourly" | "flat";
  rate_cents: number;
  active: boolean;
}

export interface BillingSettings {
  currency: string;
  increment_minutes: number;
}

export interface SessionEdit {
  lines: { revision_type_id: string; billed_minutes: number; amount_cents: number }[];
  summary: string | null;
  reason: string | null;
}

export interface TemplateInput {
  id?: string | null;
  name: string;
  category: string;
  locale: string;
  description?: string | null;
  based_on?: string | null;
  body_json: string;
}

export interface FieldDefault {
  key: string;
  label: string;
  value: string;
}

/** A document as get_document, create, update, copy and move answer it (body as JSON text). */
export interface Document {
  id: string;
  archive_id: string;
  case_id: string | null;
  title: string;
  template_ref: string | null;
  body_json: string;
  created_at: string;
  updated_at: string;
  revision_count: number;
}

/**
 * One row of list_documents: no body; the labels of the unfilled fields, or null while the
 * document is still being prepared after an unlock (its fields are not known yet).
 */
export interface DocumentListItem {
  id: string;
  case_id: string | null;
  title: string;
  template_ref: string | null;
  created_at: string;
  updated_at: string;
  revision_count: number;
  missing_fields: string[] | null;
}

export interface DocumentRevision {
  id: string;
  document_id: string;
  session_id: string;
  title: string;
  body_json: string;
  created_at: string;
}

export interface Template {
  id: string;
  category: string;
  locale: "es" | "en";
  name: string;
  description: string | null;
  body_json: string;
  based_on: string | null;
  updated_at: string;
}

export type AnnotationAnchor = Record<string, unknown>;

/** How an attachment can be previewed, from its file name. */
export type PreviewKind = "text" | "csv" | "docx";

export interface Attachment {
  id: string;
  archive_id: string;
  case_id: string | null;
  kind: "pdf" | "image" | "video" | "audio" | "other";
  filename: string;
  mime: string;
  size: Figure;
  blake3: string;
  created_at: string;
  annotation_count: number;
  preview: PreviewKind | null;
}

/** A staged batch of picked or dropped files (also the `files-dropped` event's payload). */
export interface PickedFiles {
  token: number;
  names: string[];
}

export interface NameClash {
  index: number;
  name: string;
  existing_id: string;
  existing_name: string;
  existing_created_at: string;
}

export interface Annotation {
  id: string;
  attachment_id: string;
  anchor: AnnotationAnchor | null;
  body: string;
  created_at: string;
  updated_at: string;
  revision_count: number;
}

export interface AnnotationRevision {
  id: string;
  session_id: string;
  anchor: AnnotationAnchor | null;
  body: string;
  created_at: string;
}

export interface DocRun {
  text: string;
  bold: boolean;
  italic: boolean;
  underline: boolean;
}

export interface DocParagraph {
  heading: number;
  list: { level: number; ordered: boolean; number: number } | null;
  align: "left" | "center" | "right" | "justify";
  runs: DocRun[];
}

export type PreviewBlock =
  | ({ type: "paragraph" } & DocParagraph)
  | { type: "table"; rows: DocParagraph[][][] };

export type Preview =
  | { type: "text"; text: string; truncated: boolean }
  | { type: "table"; rows: string[][]; delimiter: string; total_rows: number; truncated: boolean }
  | { type: "document"; blocks: PreviewBlock[]; truncated: boolean };

export interface ReportFilter {
  from: string;
  to: string;
  archive_id: string | null;
  case_id: string | null;
  revision_type_ids: string[];
}

/** The rows of a report that one answer carries: `limit` (at most 1000) from `offset` on. */
export interface ReportPage {
  offset: number;
  limit: number;
}

export interface ReportExport {
  filter: ReportFilter;
  csv: boolean;
  lang: string;
  title: string;
  subtitle: string;
  file_name: string;
}

/**
 * A whole number of a stored row (cents, minutes, seconds) or a sum of them, as the backend
 * answers it: the number, "damaged" when the row holds a value of another type there (written
 * before values were checked), or "overflow" for a sum beyond the range of whole numbers the
 * backend keeps. Never a wrong number: show the mark (see `figureText` in format).
 */
export type Figure = number | "damaged" | "overflow";

export interface ReportRow {
  session_id: string;
  archive_id: string;
  archive_name: string;
  case_id: string | null;
  case_number: Figure | null;
  case_title: string | null;
  opened_at: string;
  duration_s: Figure;
  billed_minutes: Figure;
  revision_type_id: string | null;
  revision_type_name_es: string;
  revision_type_name_en: string;
  pricing: string;
  rate_cents: Figure;
  amount_cents: Figure;
  currency: string;
  summary: string | null;
  recovered: boolean;
  lines: SessionLine[];
  rate_amount_cents: Figure;
  edit_count: number;
}

export interface ReportGroup {
  key: string;
  label_es: string;
  label_en: string;
  sessions: number;
  duration_s: Figure;
  billed_minutes: Figure;
  amounts: Record<string, Figure>;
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
  differences: Record<string, Figure>;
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

/** Whether a research token is saved, and its last four characters after "…" when it is. */
export interface ResearchSettings {
  has_token: boolean;
  token_hint: string | null;
}

/** One of the service's request windows: what was used of its limit, and when it renews. */
export interface UsageRow {
  rate: string;
  used: number;
  limit: number;
  remaining: number;
  window_seconds: number;
  reset_at: string | null;
}

/** The service's request windows; `paused_for` is set while requests wait for the limit. */
export interface Usage {
  rows: UsageRow[];
  membership: string | null;
  paused_for: number | null;
}

/** One court of the research catalogue. */
export interface CatalogueCourt {
  id: string;
  name: string;
  short_name: string;
  citation: string;
  level: string;
  in_use: boolean;
}

/** The courts of one place (a state, a territory) or of the federal or other group. */
export interface CourtGroup {
  key: string;
  kind: "state" | "territory" | "federal" | "other";
  courts: CatalogueCourt[];
}

/** A case type the research search can look for, with the terms it searches. */
export interface CaseCategory {
  id: string;
  group: string;
  es: string;
  en: string;
  terms: string[];
}

/** [key, Spanish label, English label]. */
export type CategoryGroup = [string, string, string];

/** The case types and their groups, as `research_categories` answers them. */
export type ResearchCategories = [CaseCategory[], CategoryGroup[]];

/** One opinion's text as the research service answers it. */
export interface OpinionText {
  id: string;
  kind: string;
  author: string | null;
  html: string;
  pdf_path: string | null;
}

export interface SearchParams {
  kind: "opinions" | "recap";
  q: string | null;
  case_name: string | null;
  docket_number: string | null;
  citation: string | null;
  courts: string[];
  categories: string[];
  filed_after: string | null;
  filed_before: string | null;
  order: string;
  cursor: string | null;
}

export type ResearchLinkTarget =
  | "courtlistener"
  | "courtlistener_register"
  | "courtlistener_api_help"
  | "courtlistener_storage"
  | "rama_judicial";

/** A client the other computer deleted that held work of this computer not sent yet. */
export interface DeletedClientWork {
  id: string;
  name: string;
  sessions: number;
  billed_minutes: number;
  notes: number;
  documents: number;
}

/** A warning of work done here that a deletion on another computer hid, kept until dismissed. */
export interface KeptLostWork extends DeletedClientWork {
  /** The computer that deleted the client. */
  device: string;
}

export interface MergedBatch {
  device: string;
  changes: number;
  /** Present only when there is any. */
  deleted_with_work?: DeletedClientWork[];
}

export type SyncOutcome =
  | { outcome: "off" }
  | { outcome: "failed"; code: string; detail?: string; merged?: MergedBatch[] }
  | { outcome: "done"; merged: MergedBatch[]; sent: boolean };

/** What a backup says of itself. */
export interface BackupSummary {
  created_at: string;
  app_version: string;
  schema_version: number;
  firm_name: string;
  attachments: number;
  total_size: number;
}

/** A backup chosen for a restore: its token and summary. */
export interface ChosenBackup {
  token: number;
  summary: BackupSummary;
}

/** A backup archive written by create_backup. */
export interface CreatedBackup {
  path: string;
  summary: BackupSummary;
}

/** A running cloud transfer: its phase and byte counters (`total` 0 when unknown). */
export interface CloudBusy {
  phase: "preparing" | "uploading" | "downloading" | "syncing";
  done: number;
  total: number;
}

/**
 * A change set of another computer (or of this one) that the sync passes could not merge:
 * receiving stops at it until a pass merges it. `created_at` is null when its header did not read.
 */
export interface SyncRefused {
  device: string;
  this_device: boolean;
  created_at: string | null;
  reason: "newer" | "other_data" | "damaged" | "refused";
  code: string;
}

/** The cloud status, as the cloud commands and the "cloud-backup" event carry it. */
export interface CloudStatus {
  activated: boolean;
  busy?: CloudBusy | null;
  auto: boolean;
  last_success?: string | null;
  last_error?: string | null;
  sync: boolean;
  last_sync?: string | null;
  sync_error?: string | null;
  sync_refused?: SyncRefused | null;
  unsent: boolean;
  /** The fixed detail of `last_error` ("disk_full"), if it had one. */
  last_error_detail?: string | null;
  /** The fixed detail of `sync_error`, as `last_error_detail`. */
  sync_error_detail?: string | null;
  /**
   * Which status of the backend's run it is, numbered as built: an answer built before an event
   * may arrive after it, and the higher number is the newer status.
   */
  serial?: number;
}

/** One backup stored in the cloud. */
export interface CloudBackup {
  id: string;
  device_name: string;
  this_device: boolean;
  created_at: string;
  size_bytes: number;
}

/** The account's cloud backups and storage figures. */
export interface CloudBackups {
  backups: CloudBackup[];
  used_bytes: number;
  quota_bytes: number;
  max_bytes?: number;
  keep: number;
}

/** One live archive row, without its photo. */
export interface ArchiveRow {
  id: string;
  kind: ArchiveKind;
  display_name: string;
  reference: string | null;
  status: string;
  created_at: string;
  updated_at: string;
}

/** An archive with the details of its kind (the other member is always null). */
export interface Archive {
  archive: ArchiveRow;
  person: PersonDetails | null;
  entity: EntityDetails | null;
}

/** One row of the archive list. */
export interface ArchiveSummary {
  id: string;
  kind: ArchiveKind;
  display_name: string;
  reference: string | null;
  updated_at: string;
  last_opened_at: string | null;
  note_count: number;
  session_count: number;
  billed_cents: Figure;
  active_cases: number;
  has_photo: boolean;
}

/** A live case of an archive. `opened_on` and `closed_on` are calendar dates "YYYY-MM-DD". */
export interface Case {
  id: string;
  archive_id: string;
  /** "damaged" when the stored number is of another type (a row written before values were checked). */
  number: Figure;
  title: string;
  reference: string | null;
  description: string | null;
  status: CaseStatus;
  opened_on: string;
  closed_on: string | null;
  created_at: string;
  updated_at: string;
  note_count: number;
  document_count: number;
}

/** One entry of the case status timeline; `from` is null for the creation of the case. */
export interface CaseStatusChange {
  case_id: string;
  at: string;
  from: CaseStatus | null;
  to: CaseStatus;
}

export interface Note {
  id: string;
  archive_id: string;
  case_id: string | null;
  body: string;
  created_at: string;
  updated_at: string;
  revision_count: number;
}

export interface NoteRevision {
  id: string;
  note_id: string;
  session_id: string;
  body: string;
  created_at: string;
}

/**
 * An exported file whose PDF could not draw some characters: no font of the program's nor any
 * installed on the computer has them, and each shows as a box. `undrawn` names the first few,
 * one character each, in code order; `undrawn_count` counts them all.
 */
export interface ExportedFile {
  path: string;
  undrawn: string[];
  undrawn_count: number;
}

/** The answer of an export to a chosen file: its path when all was drawn, null when cancelled. */
export type ExportAnswer = string | ExportedFile | null;

/** One entry of an archive export; `undrawn` as in ExportedFile, for all its documents together. */
export interface ExportedArchive {
  folder: string;
  notes?: number;
  documents?: number;
  attachments?: number;
  research?: number;
  undrawn?: string[];
  undrawn_count?: number;
}

export type Pricing = "hourly" | "flat";

/** One billed type of work of a closed session, with the names, pricing and rate it was billed at. */
export interface SessionLine {
  revision_type_id: string | null;
  revision_type_name_es: string;
  revision_type_name_en: string;
  pricing: Pricing;
  rate_cents: Figure;
  billed_minutes: Figure;
  amount_cents: Figure;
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
  rate_cents: Figure | null;
  currency: string | null;
  duration_s: Figure | null;
  billed_minutes: Figure | null;
  amount_cents: Figure | null;
  summary: string | null;
  case_id: string | null;
  edit_count: number;
  lines: SessionLine[];
}

/** The work session open on an archive, as the session commands answer it. */
export interface OpenSession {
  session: Session;
  archive_name: string;
  /** Left open by an earlier run of the program: it must be closed before anything else. */
  orphaned: boolean;
  /** An orphaned session left unbilled at the window's close: that close's time, billed up to. */
  left_unbilled_at?: string | null;
  /** An orphaned session open when this computer took the data folder over: that computer's name. */
  left_open_on?: string | null;
}

/** What the close dialog needs of the open session. */
export interface SessionToClose {
  session: { id: string; archive_id: string; last_heartbeat_at: string };
  archive_name: string;
  orphaned: boolean;
  left_unbilled_at?: string | null;
  left_open_on?: string | null;
}

/**
 * The window closes without billing its session: whether the close's time was kept for the
 * next start, and the end that start will bill (the close, else the last recorded activity).
 */
export interface LeftUnbilled {
  recorded: boolean;
  billed_until: string;
}

/** A type of work with its current pricing and rate. */
export interface RevisionType {
  id: string;
  name_es: string;
  name_en: string;
  pricing: Pricing;
  /** "damaged" when the stored rate is of another type: it is typed anew in the rates. */
  rate_cents: Figure;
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
  number: Figure;
  title: string;
}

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

export interface HitOpinionRef {
  id: string;
  kind: string;
  pdf_path: string | null;
}

export interface OpinionHit {
  cluster_id: string;
  case_name: string;
  court: string;
  court_id: string;
  court_citation: string | null;
  date_filed: string | null;
  docket_number: string | null;
  citations: string[];
  cite_count: number;
  status: string | null;
  judge: string | null;
  url: string | null;
  snippet: string;
  opinions: HitOpinionRef[];
}

export interface RecapDoc {
  id: string;
  entry_number: string | null;
  document_number: string | null;
  attachment_number: string | null;
  description: string;
  entry_date: string | null;
  page_count: number | null;
  available: boolean;
  pdf_path: string | null;
  url: string | null;
}

export interface DocketHit {
  docket_id: string;
  case_name: string;
  court: string;
  court_id: string;
  docket_number: string | null;
  date_filed: string | null;
  date_terminated: string | null;
  nature_of_suit: string | null;
  cause: string | null;
  assigned_to: string | null;
  url: string | null;
  documents: RecapDoc[];
  more_docs: boolean;
}

export type SearchKind = "opinions" | "recap";

/** One page of search results; `kind` tells which hits `results` holds. */
export type SearchAnswer = { count: number | null; next: string | null } & (
  | { kind: "opinions"; results: OpinionHit[] }
  | { kind: "recap"; results: DocketHit[] }
);

/**
 * The payload of the `documents-preparing` event: the documents brought in step of all. While
 * some are still being prepared (after an unlock or a merge), `search_documents` matches them
 * by their title alone; a search that met one makes the backend tell its progress again, and
 * the event with `done` equal to `total` says that a search now finds everything.
 */
export interface DocumentsPreparing {
  done: number;
  total: number;
}

/** One activity-log entry as `archive_activity` answers it. */
export interface EventEntry {
  seq: number;
  at: string;
  kind: string;
  archive_id: string | null;
  session_id: string | null;
  ref_id: string | null;
  /** The file's name for an entry of an attachment (kept after the file's delete); else null. */
  ref_name?: string | null;
  /** The stored payload; null when the stored text was not JSON. */
  payload: unknown;
}

/** The answer of `verify_log`. */
export interface LogCheck {
  ok: boolean;
  entries: number;
  first_invalid_seq: number | null;
}
