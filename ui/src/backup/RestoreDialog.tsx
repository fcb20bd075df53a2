// Restoring a backup file: choose it (the backend checks it whole and answers its summary), type
// the password it was made with, restore, and open the restored data with that password. A
// check or restore that runs can be stopped: closing the dialog stops a check at once; a restore
// is asked to stop and its own answer decides (one already switching the data finishes).

import { CloudDownload, FolderOpen, ShieldCheck } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { ChosenBackup, UnlockAnswer } from "../api";
import { CloudBackupPicker, CloudProgress, useCloudState } from "../cloud";
import { formatBytes, formatDateTime } from "../format";
import { Modal } from "../frame/Modal";
import { Alert, Button, TextField, useSay } from "../kit";
import { useRestoreDialog } from "./useRestoreDialog";

/** The progress of the cloud backup being fetched for the dialog. */
function CloudFetchProgress() {
  const [status] = useCloudState();
  return <CloudProgress state={status} />;
}

export interface RestoreDialogProps {
  /** The computer already holds data (the unlock screen, settings), or not (setup). */
  hasData: boolean;
  /** A cloud backup chosen in the cloud panel. */
  cloudId?: string;
  onCancel: () => void;
  /** After a restore: the answer of the unlock that follows it, and the kept folder's path. */
  onRestored: (result: UnlockAnswer, keptPath: string | null) => void;
  /**
   * The data was replaced but opening it failed: the data is locked and the choice spent, so
   * the screens go to the unlock screen. Without it the dialog shows the failure.
   */
  onLocked?: () => void;
}

/** What the backend found in the backup it checked. */
function BackupSummaryBox({ summary }: { summary: ChosenBackup["summary"] }) {
  const { t, i18n } = useTranslation();
  return (
    <div className="rounded-lg border border-emerald-200 bg-emerald-50 px-4 py-3 text-sm" data-backup-summary="">
      <p className="flex items-center gap-2 font-semibold text-emerald-800">
        <ShieldCheck className="size-4" aria-hidden="true" />
        {t("backup.verified")}
      </p>
      <p className="mt-1 text-slate-800">
        {summary.firm_name}
        {" · "}
        {formatDateTime(summary.created_at, i18n.language)}
      </p>
      <p className="text-slate-600">
        {t("backup.contents", { count: summary.attachments, size: formatBytes(summary.total_size) })}
      </p>
    </div>
  );
}

export function RestoreDialog({ hasData, cloudId, onCancel, onRestored, onLocked }: RestoreDialogProps) {
  const { t } = useTranslation();
  const say = useSay();
  const r = useRestoreDialog({ cloudId, onCancel, onRestored, onLocked });
  const { summary, busy, error } = r;
  return (
    <Modal onClose={r.close}>
      <div data-dialog="restore">
        <h2 className="text-xl font-semibold text-brand-900">{t("backup.restoreTitle")}</h2>
        <p className="mt-1 text-sm text-slate-600">
          {r.picking && !summary ? t("cloud.restoreHint") : t("backup.restoreHint")}
        </p>
        {summary ? (
          <form noValidate className="mt-5 space-y-4" onSubmit={(event) => void r.restore(event)}>
            <BackupSummaryBox summary={summary} />
            {hasData ? <Alert kind="info">{t("backup.keptAside")}</Alert> : null}
            <TextField
              name="restore-password"
              type="password"
              autoFocus
              label={t("backup.password")}
              value={r.password}
              onChange={(event) => r.setPassword(event.target.value)}
            />
            {error ? <Alert kind="error">{say(error)}</Alert> : null}
            <div className="flex justify-end gap-2">
              <Button variant="secondary" disabled={r.stopping} onClick={busy ? r.stopRunning : r.requestClose}>
                {t("common.cancel")}
              </Button>
              <Button type="submit" disabled={busy || r.password === ""}>
                {busy ? t("backup.restoring") : t("backup.restore")}
              </Button>
            </div>
          </form>
        ) : r.fetchingCloud ? (
          <div className="mt-5 space-y-4" data-cloud-fetch="">
            <CloudFetchProgress />
            {error ? <Alert kind="error">{say(error)}</Alert> : null}
            <div className="flex justify-end">
              <Button variant="ghost" onClick={r.cancelCloudFetch}>
                {t("common.cancel")}
              </Button>
            </div>
          </div>
        ) : r.picking ? (
          <div className="mt-5">
            <CloudBackupPicker
              onCancel={r.stopPicking}
              onChosen={r.cloudChosen}
            />
          </div>
        ) : (
          <div className="mt-5 space-y-4">
            {error ? <Alert kind="error">{say(error)}</Alert> : null}
            {r.notLinked ? (
              <p id="restore-cloud-not-linked" className="text-sm text-slate-600" data-restore-cloud-not-linked="">
                {t("cloud.notLinked")}
              </p>
            ) : null}
            <div className="flex flex-wrap justify-end gap-2">
              <Button variant="secondary" onClick={busy ? r.stopRunning : onCancel}>
                {t("common.cancel")}
              </Button>
              <Button
                variant="secondary"
                disabled={busy || r.notLinked}
                aria-describedby={r.notLinked ? "restore-cloud-not-linked" : undefined}
                data-action="restore-from-cloud"
                onClick={r.pickFromCloud}
              >
                <CloudDownload className="size-4" aria-hidden="true" />
                {t("cloud.fromCloud")}
              </Button>
              <Button disabled={busy} onClick={() => void r.choose()}>
                <FolderOpen className="size-4" aria-hidden="true" />
                {busy ? t("backup.verifying") : t("backup.chooseFile")}
              </Button>
            </div>
          </div>
        )}
      </div>
      {r.prompt}
    </Modal>
  );
}
