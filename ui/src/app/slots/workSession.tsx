// Where work sessions join the frame: reading the open session and the billing currency,
// opening an archive's session, and the dialog that closes and bills it. Until the session
// commands exist, no session is ever open; the work-session screens replace what is below
// (with `archivesApi.currentSession`, `archivesApi.openArchive`,
// `archivesApi.getBillingSettings` and their own close dialog) without touching the frame.

import { useTranslation } from "react-i18next";
import { Modal } from "../../frame/Modal";
import { Button } from "../../kit";

/** The work session open on an archive, as the session commands answer it. */
export interface OpenSession {
  session: { id: string; archive_id: string; opened_at: string; last_heartbeat_at: string };
  archive_name: string;
  /** Left open by an earlier run of the program: it must be closed before anything else. */
  orphaned: boolean;
}

/** The open work session, or null when none is open. */
export async function readOpenSession(): Promise<OpenSession | null> {
  return null;
}

/** The three-letter code of the billing currency. */
export async function readBillingCurrency(): Promise<string> {
  return "USD";
}

/** Opens (or finds again) the work session of an archive. */
export async function openArchiveSession(archiveId: string): Promise<OpenSession> {
  throw new Error(`work sessions are not available yet (archive ${archiveId})`);
}

export interface CloseSessionDialogProps {
  open: OpenSession;
  /** The case last chosen in the archive view, preselected for billing. */
  defaultCaseId?: string | null;
  /** The session was closed and billed. */
  onClosed: (closed: unknown) => void;
  /** Absent for an orphaned session, which cannot be dismissed. */
  onCancel?: () => void;
}

/** Closes and bills a work session. */
export function CloseSessionDialog({ open, onCancel }: CloseSessionDialogProps) {
  const { t } = useTranslation();
  return (
    <Modal wide onClose={onCancel}>
      <h2 className="text-xl font-semibold text-brand-900">{t("close.title")}</h2>
      <p className="mt-2 text-slate-600">{open.archive_name}</p>
      {onCancel ? (
        <div className="mt-6 flex justify-end">
          <Button variant="ghost" onClick={onCancel}>
            {t("close.keepWorking")}
          </Button>
        </div>
      ) : null}
    </Modal>
  );
}
