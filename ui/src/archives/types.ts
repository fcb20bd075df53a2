// The shapes this folder's screens read: the archive, case and note answers as the backend
// writes them (snake_case members, typed by the call layer), and the forms' own values.

export type {
  Archive,
  ArchiveKind,
  ArchiveRow,
  ArchiveSummary,
  Case,
  CaseStatus,
  CaseStatusChange,
  ExportedArchive,
  Note,
  NoteRevision,
} from "../api";

/**
 * Details as the forms hold them: detail key → text. A key never loaded nor typed into is
 * absent; one that came as null from an answer stays null until typed into.
 */
export type DetailsValue = Record<string, string | null>;

/** The files dropped on the window and staged for import. */
export interface PickedFiles {
  token: number;
  names: string[];
}
