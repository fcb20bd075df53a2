// The one module that names backend commands. Each method sends exactly one command with a
// fixed argument object (camelCase keys, in a fixed order) and hands back the shell's answer as
// it came: no retries, no time-outs, no caching, no catching. Only one answer is noted on its way:
// that the data folder was deleted while open, after which nothing can be saved in this run.

import { invoke, listen } from "../bridge";
import type {
  Annotation,
  AnnotationAnchor,
  AnnotationRevision,
  AppStatus,
  Archive,
  ArchiveInput,
  ArchiveSummary,
  Attachment,
  BillingSettings,
  Case,
  CaseFilter,
  CaseInput,
  CaseStatusChange,
  ChosenBackup,
  CloseLine,
  ClosePreview,
  CourtGroup,
  CloudBackups,
  CloudStatus,
  CommandError,
  CreatedBackup,
  DocketHit,
  Document,
  DocumentListItem,
  DocumentRevision,
  ExportAnswer,
  ExportedArchive,
  EventEntry,
  FieldDefault,
  KeptLostWork,
  LockPolicy,
  LogCheck,
  NameClash,
  Note,
  NoteRevision,
  LeftUnbilled,
  OpenSession,
  OpinionHit,
  OpinionText,
  PickedFiles,
  Preview,
  Profile,
  ProfileInput,
  ReportAnswer,
  ReportExport,
  ReportFilter,
  ReportPage,
  ResearchCategories,
  ResearchItem,
  ResearchItemDetail,
  ResearchLinkTarget,
  ResearchQuote,
  ResearchQuoteRevision,
  ResearchSettings,
  RevisionType,
  RevisionTypeInput,
  SearchAnswer,
  SearchParams,
  Session,
  SessionEdit,
  SessionRevision,
  SyncOutcome,
  Template,
  TemplateInput,
  UnlockAnswer,
  UntidiedExports,
  Usage,
} from "./types";

export type * from "./types";

/** Subscribes to a backend event; returns the function that unsubscribes. */
export { listen };

let folderDeleted = false;

function call<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(command, args).catch((error: unknown) => {
    if (isCommandError(error) && error.detail === "data_folder_deleted") folderDeleted = true;
    throw error;
  });
}

/**
 * True once a command answered that the data folder was deleted while it was open: the process
 * holds only the deleted files, so nothing typed can be saved in this run any more.
 */
export function dataFolderDeleted(): boolean {
  return folderDeleted;
}

/** Minutes offered for the lock policy "after", in the order the form shows them. */
export const lockMinuteChoices = [5, 15, 60, 480] as const;
/** Case statuses in the order the case form and the case bar show them. */
export const caseStatuses = ["open", "pending", "on_hold", "closed"] as const;
/** Backend event carrying the whole cloud state after each change. */
export const cloudBackupEvent = "cloud-backup";
/**
 * Backend event of the documents' search being brought in step after an unlock, in the
 * background: {done, total} now and then while it runs, and once more when it is over.
 */
export const documentsPreparingEvent = "documents-preparing";
/**
 * Backend event of a folder export of client archives: {done, total}, the files written of about
 * how many in all, now and then while it runs and once more at its end (done equal to total).
 */
export const archivesExportProgressEvent = "archives-export-progress";
/**
 * Backend event of the tidying, after an unlock, of exports an earlier run left cut short: what
 * it left (UntidiedExports, never pending), once it is over.
 */
export const untidiedExportsEvent = "untidied-exports";
/** Backend event carrying the batches a sync pass merged. */
export const syncMergedEvent = "sync-merged";
/** Backend event sent once the data folder was opened on another computer (its holder now). */
export const dataFolderTakenEvent = "data-folder-taken";

/** The shell's updater and process calls (not backend commands). */
export const updaterCheckCommand = "plugin:updater|check";
export const updaterInstallCommand = "plugin:updater|download_and_install";
export const restartCommand = "plugin:process|restart";

/** True for the error object of a failed command (a non-null object whose `code` is text). */
export function isCommandError(value: unknown): value is CommandError {
  return (
    typeof value === "object" &&
    value !== null &&
    "code" in value &&
    typeof (value as { code: unknown }).code === "string"
  );
}

/** The case of a new item for the filter being shown: "all" and "general" mean no case. */
export function caseIdOfFilter(filter: CaseFilter): string | null {
  return filter === "all" || filter === "general" ? null : filter;
}

/** Address of an attachment's decrypted bytes (images, PDFs, downloads). */
export function vaultUrl(id: string): string {
  return `vault://localhost/${encodeURIComponent(id)}`;
}

// The media server's base URL, asked for once per page. A failed request is not kept, so the
// next call asks again instead of failing for the rest of the page's life.
let mediaBase: Promise<string> | null = null;

/** Address from which the loopback media server plays an attachment's audio or video. */
export async function mediaUrl(id: string): Promise<string> {
  if (mediaBase === null) {
    const pending = call<string>("media_base");
    mediaBase = pending;
    pending.catch(() => {
      if (mediaBase === pending) mediaBase = null;
    });
  }
  const base = await mediaBase;
  return `${base}/${id}`;
}

/** Forgets the media base (tests only). */
export function resetMediaBaseForTests(): void {
  mediaBase = null;
}

export const appApi = {
  status: () => call<AppStatus>("app_status"),
  setLocale: (locale: string) => call<null>("set_locale", { locale }),
  setup: (profile: ProfileInput, password: string, locale: string) =>
    call<{ recovery_key: string }>("setup", { profile, password, locale }),
  unlock: (password: string) => call<UnlockAnswer>("unlock", { password }),
  recover: (recoveryKey: string, newPassword: string) =>
    call<UnlockAnswer>("recover", { recoveryKey, newPassword }),
  changePassword: (current: string, newPassword: string) =>
    call<null>("change_password", { current, newPassword }),
  lock: () => call<null>("lock"),
  tryAutoUnlock: () => call<boolean>("try_auto_unlock"),
  takeOverDataFolder: () => call<null>("take_over_data_folder"),
  setLockPolicy: (policy: LockPolicy, password: string) =>
    call<LockPolicy>("set_lock_policy", { policy, password }),
  getProfile: () => call<Profile>("get_profile"),
  untidiedExports: () => call<UntidiedExports>("untidied_exports"),
  /** Ends, after the window's question, a record of an export that waits for its drive. */
  endWaitingExport: (id: number) => call<null>("end_waiting_export", { id }),
  updateProfile: (profile: ProfileInput) => call<Profile>("update_profile", { profile }),
  backupNow: () => call<string>("backup_now"),
};

export const archivesApi = {
  listArchives: (query: string | null, kind: "person" | "entity" | null) =>
    call<ArchiveSummary[]>("list_archives", { query, kind }),
  createArchive: (input: ArchiveInput) => call<Archive>("create_archive", { input }),
  getArchive: (id: string) => call<Archive>("get_archive", { id }),
  updateArchive: (id: string, input: ArchiveInput) => call<Archive>("update_archive", { id, input }),
  openArchive: (id: string) => call<OpenSession>("open_archive", { id }),
  currentSession: () => call<OpenSession | null>("current_session"),
  heartbeat: () => call<null>("heartbeat"),
  closePreview: (sessionId: string) => call<ClosePreview>("close_preview", { sessionId }),
  closeSession: (sessionId: string, lines: CloseLine[], summary: string | null, caseId: string | null) =>
    call<Session>("close_session", { sessionId, lines, summary, caseId }),
  leaveSessionUnbilled: (sessionId: string) => call<LeftUnbilled>("leave_session_unbilled", { sessionId }),
  listSessions: (archiveId: string) => call<Session[]>("list_sessions", { archiveId }),
  archiveActivity: (archiveId: string) => call<EventEntry[]>("archive_activity", { archiveId }),
  caseStatusHistory: (archiveId: string) => call<CaseStatusChange[]>("case_status_history", { archiveId }),
  verifyLog: () => call<LogCheck>("verify_log"),
  listRevisionTypes: (includeInactive: boolean) =>
    call<RevisionType[]>("list_revision_types", { includeInactive }),
  saveRevisionType: (input: RevisionTypeInput) => call<RevisionType>("save_revision_type", { input }),
  getBillingSettings: () => call<BillingSettings>("get_billing_settings"),
  saveBillingSettings: (settings: BillingSettings) =>
    call<BillingSettings>("save_billing_settings", { settings }),
  listNotes: (archiveId: string, caseFilter: CaseFilter) =>
    call<Note[]>("list_notes", { archiveId, caseFilter }),
  createNote: (archiveId: string, caseId: string | null, body: string) =>
    call<Note>("create_note", { archiveId, caseId, body }),
  updateNote: (noteId: string, body: string) => call<Note>("update_note", { noteId, body }),
  deleteNote: (noteId: string) => call<null>("delete_note", { noteId }),
  noteRevisions: (noteId: string) => call<NoteRevision[]>("note_revisions", { noteId }),
  editSession: (sessionId: string, edit: SessionEdit) => call<Session>("edit_session", { sessionId, edit }),
  sessionRevisions: (sessionId: string) => call<SessionRevision[]>("session_revisions", { sessionId }),
  setSessionAmounts: (sessionId: string, amountsCents: number[], reason: string | null) =>
    call<Session>("set_session_amounts", { sessionId, amountsCents, reason }),
  setArchivePhoto: (archiveId: string, photo: string | null) =>
    call<null>("set_archive_photo", { archiveId, photo }),
  archivePhoto: (archiveId: string) => call<string | null>("archive_photo", { archiveId }),
  exportArchives: (ids: string[], lang: string) => call<ExportedArchive[] | null>("export_archives", { ids, lang }),
  deleteArchives: (ids: string[], password: string) =>
    call<number>("delete_archives", { ids, password }),
};

export const documentsApi = {
  list: (archiveId: string, caseFilter: CaseFilter) =>
    call<DocumentListItem[]>("list_documents", { archiveId, caseFilter }),
  search: (archiveId: string, caseFilter: CaseFilter, query: string) =>
    call<string[]>("search_documents", { archiveId, caseFilter, query }),
  get: (id: string) => call<Document>("get_document", { id }),
  create: (
    archiveId: string,
    caseId: string | null,
    title: string,
    bodyJson: string,
    templateRef: string | null,
  ) => call<Document>("create_document", { archiveId, caseId, title, bodyJson, templateRef }),
  move: (id: string, caseId: string | null) => call<Document>("move_document", { id, caseId }),
  copy: (id: string, caseId: string | null) => call<Document>("copy_document", { id, caseId }),
  update: (id: string, title: string, bodyJson: string) =>
    call<Document>("update_document", { id, title, bodyJson }),
  remove: (id: string) => call<null>("delete_document", { id }),
  revisions: (id: string) => call<DocumentRevision[]>("document_revisions", { id }),
  export: (id: string, format: "pdf" | "docx", lang: string, fileName: string) =>
    call<ExportAnswer>("export_document", { id, format, lang, fileName }),
  listTemplates: () => call<Template[]>("list_templates"),
  saveTemplate: (input: TemplateInput) => call<Template>("save_template", { input }),
  deleteTemplate: (id: string) => call<null>("delete_template", { id }),
};

export const fieldsApi = {
  memory: (archiveId: string) => call<Record<string, string>>("field_memory", { archiveId }),
  defaults: () => call<FieldDefault[]>("list_field_defaults"),
  saveDefault: (input: FieldDefault) => call<FieldDefault[]>("save_field_default", { input }),
};

export const casesApi = {
  list: (archiveId: string) => call<Case[]>("list_cases", { archiveId }),
  create: (archiveId: string, input: CaseInput) => call<Case>("create_case", { archiveId, input }),
  update: (id: string, input: CaseInput) => call<Case>("update_case", { id, input }),
  remove: (id: string) => call<null>("delete_case", { id }),
};

export const attachmentsApi = {
  list: (archiveId: string, caseFilter: CaseFilter) =>
    call<Attachment[]>("list_attachments", { archiveId, caseFilter }),
  preview: (id: string) => call<Preview>("attachment_preview", { id }),
  search: (archiveId: string, caseFilter: CaseFilter, query: string) =>
    call<string[]>("search_attachments", { archiveId, caseFilter, query }),
  pick: () => call<PickedFiles | null>("pick_files"),
  nameClashes: (archiveId: string, caseId: string | null, names: string[]) =>
    call<NameClash[]>("attachment_name_clashes", { archiveId, caseId, names }),
  importPending: (token: number, archiveId: string, caseId: string | null, skip: number[] = []) =>
    call<Attachment[]>("import_pending", { token, archiveId, caseId, skip }),
  move: (id: string, caseId: string | null) => call<Attachment>("move_attachment", { id, caseId }),
  copy: (id: string, caseId: string | null) => call<Attachment>("copy_attachment", { id, caseId }),
  remove: (id: string) => call<null>("delete_attachment", { id }),
  saveCopy: (id: string) => call<string | null>("save_attachment_copy", { id }),
  annotations: (attachmentId: string) => call<Annotation[]>("list_annotations", { attachmentId }),
  annotate: (attachmentId: string, anchor: AnnotationAnchor, body: string) =>
    call<Annotation>("create_annotation", { attachmentId, anchor, body }),
  updateAnnotation: (id: string, anchor: AnnotationAnchor, body: string) =>
    call<Annotation>("update_annotation", { id, anchor, body }),
  deleteAnnotation: (id: string) => call<null>("delete_annotation", { id }),
  annotationRevisions: (id: string) => call<AnnotationRevision[]>("annotation_revisions", { id }),
};

/** An export that writes a file the lawyer chose (a folder, for archives). */
export interface RunningExport {
  kind: "document" | "report" | "archives" | "attachment" | "backup";
  /** The file's (or folder's) name. */
  name: string;
  path: string;
}

/** The event that carries the list of running exports whenever it changes. */
export const exportsRunningEvent = "exports-running";

export const exportsApi = {
  running: () => call<RunningExport[]>("running_exports"),
  /** Asks every running export to stop; answers how many were asked. */
  stop: () => call<number>("stop_exports"),
};

export const reportsApi = {
  run: (filter: ReportFilter, page: ReportPage) => call<ReportAnswer>("report", { filter, page }),
  export: (req: ReportExport) => call<ExportAnswer>("export_report", { req }),
};

export const backupsApi = {
  create: () => call<CreatedBackup | null>("create_backup"),
  choose: () => call<ChosenBackup | null>("choose_backup"),
  restore: (token: number, password: string) =>
    call<string | null>("restore_backup", { token, password }),
  /** Stops a check or restore that runs and forgets the choice of `token` (null: none). */
  giveUp: (token: number | null) => call<boolean>("cancel_restore", { token }),
};

export const cloudApi = {
  state: () => call<CloudStatus>("cloud_backup_state"),
  list: () => call<CloudBackups>("cloud_backups"),
  backUpNow: () => call<CloudStatus>("cloud_backup_now"),
  cancel: () => call<boolean>("cloud_backup_cancel"),
  setAuto: (on: boolean) => call<CloudStatus>("cloud_backup_set_auto", { on }),
  remove: (id: string) => call<null>("cloud_backup_delete", { id }),
  fetch: (id: string) => call<ChosenBackup>("cloud_backup_fetch", { id }),
  setSync: (on: boolean) => call<CloudStatus>("cloud_sync_set", { on }),
  syncNow: () => call<SyncOutcome>("cloud_sync_now"),
  syncBeforeClose: () => call<boolean>("cloud_sync_before_close"),
  /** The kept warnings of work done here that deletions on another computer hid. */
  lostWork: () => call<KeptLostWork[]>("sync_lost_work"),
  dismissLostWork: (device: string, id: string) => call<boolean>("sync_dismiss_lost_work", { device, id }),
};

export const researchApi = {
  settings: () => call<ResearchSettings>("research_settings"),
  saveToken: (token: string | null) => call<null>("save_research_token", { token }),
  categories: () => call<ResearchCategories>("research_categories"),
  courts: () => call<CourtGroup[]>("research_courts"),
  usage: () => call<Usage>("research_usage"),
  search: (params: SearchParams) => call<SearchAnswer>("research_search", { params }),
  opinion: (id: number | string) => call<OpinionText>("research_opinion", { id }),
  cluster: (id: number | string) => call<OpinionHit>("research_cluster", { id }),
  saveOpinion: (archiveId: string, caseId: string | null, hit: OpinionHit) =>
    call<ResearchItemDetail>("research_save_opinion", { archiveId, caseId, hit }),
  saveDocket: (archiveId: string, caseId: string | null, hit: DocketHit) =>
    call<ResearchItemDetail>("research_save_docket", { archiveId, caseId, hit }),
  attachPdf: (archiveId: string, caseId: string | null, path: string, title: string) =>
    call<Attachment>("research_attach_pdf", { archiveId, caseId, path, title }),
  list: (archiveId: string, caseFilter: CaseFilter) =>
    call<ResearchItem[]>("list_research_items", { archiveId, caseFilter }),
  get: (id: string) => call<ResearchItemDetail>("get_research_item", { id }),
  move: (id: string, caseId: string | null) => call<ResearchItemDetail>("move_research_item", { id, caseId }),
  copy: (id: string, caseId: string | null) => call<ResearchItemDetail>("copy_research_item", { id, caseId }),
  remove: (id: string) => call<null>("delete_research_item", { id }),
  addQuote: (itemId: string, opinionId: string | null, quote: string, note: string) =>
    call<ResearchQuote>("add_research_quote", { itemId, opinionId, quote, note }),
  updateQuote: (id: string, note: string) => call<ResearchQuote>("update_research_quote", { id, note }),
  removeQuote: (id: string) => call<null>("delete_research_quote", { id }),
  quoteRevisions: (id: string) => call<ResearchQuoteRevision[]>("research_quote_revisions", { id }),
  openLink: (target: ResearchLinkTarget, path: string | null = null) =>
    call<string>("research_open_link", { target, path }),
};

export const updaterApi = {
  check: <T = unknown>() => call<T>(updaterCheckCommand),
  install: () => call<null>(updaterInstallCommand),
  restart: () => call<null>(restartCommand),
};
