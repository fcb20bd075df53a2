// What the open archive's view is given by the screens that plug into it: the open session it
// shows, the places other subsystems fill (documents, attachments, research, history, the
// session's controls) and the import of files dropped on the window.

import type { ComponentType, ReactNode } from "react";
import type { CaseFilter, Profile } from "../api";
import type { Archive, Case, PickedFiles } from "./types";

/** The backend event of files dropped on the window and staged for import. */
export const filesDroppedEvent = "files-dropped";

export type ArchiveTab = "notes" | "documents" | "attachments" | "research" | "details" | "history";

/** The open work session as the session commands answer it (the members this view reads). */
export interface OpenArchiveSession {
  session: { id: string; archive_id: string; opened_at: string };
  archive_name: string;
}

/** The attachment import flow: its operation and the dialog it may show. */
export interface AttachmentImportFlow {
  /**
   * Imports staged files into the archive (and case). Answers the attachments added, or null
   * when the user cancelled; `beforeImport` runs just before the import itself starts.
   */
  attach: (
    picked: PickedFiles,
    archiveId: string,
    caseId: string | null,
    placeLabel: string,
    beforeImport: () => void,
  ) => Promise<unknown[] | null>;
  dialog: ReactNode;
}

/**
 * What other screens place inside the open archive. Each is absent until its screens exist;
 * the view then leaves that place empty. The object must be a module constant: the import
 * hook is called on every render when present.
 */
export interface ArchiveViewSlots {
  sessionControls?: ComponentType<{ open: OpenArchiveSession }>;
  documents?: ComponentType<{
    archive: Archive;
    profile: Profile | null;
    caseFilter: CaseFilter;
    cases: readonly Case[];
    onChanged: () => void;
  }>;
  attachments?: ComponentType<{
    archiveId: string;
    caseFilter: CaseFilter;
    cases: readonly Case[];
    refreshKey: number;
    /** Counts the presses on the tab while shown: each starts afresh at the list. */
    visit?: number;
    onChanged: () => void;
  }>;
  research?: ComponentType<{
    archiveId: string;
    caseFilter: CaseFilter;
    cases: readonly Case[];
    onChanged: () => void;
  }>;
  history?: ComponentType<{ archiveId: string; cases: readonly Case[]; caseFilter: CaseFilter }>;
  useAttachmentImport?: () => AttachmentImportFlow;
}
