// Shapes of the archive, case and note answers as the backend writes them (snake_case members).

import type { ArchiveKind, CaseStatus, EntityDetails, PersonDetails } from "../api";

export type { ArchiveKind, CaseStatus };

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
  billed_cents: number;
  active_cases: number;
  has_photo: boolean;
}

/** A live case of an archive. `opened_on` and `closed_on` are calendar dates "YYYY-MM-DD". */
export interface Case {
  id: string;
  archive_id: string;
  number: number;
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
 * Details as the forms hold them: detail key → text. A key never loaded nor typed into is
 * absent; one that came as null from an answer stays null until typed into.
 */
export type DetailsValue = Record<string, string | null>;

/** One entry of an archive export. */
export interface ExportedArchive {
  folder: string;
  notes?: number;
  documents?: number;
  attachments?: number;
  research?: number;
}

/** The files dropped on the window and staged for import. */
export interface PickedFiles {
  token: number;
  names: string[];
}
