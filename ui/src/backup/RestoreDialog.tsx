// Restoring a backup file: choose it (the backend checks it whole and answers its summary), type
// the password it was made with, restore, and open the restored data with that password. A
// check or restore that runs can be stopped: closing the dialog stops a check at once; a restore
// is asked to stop and its own answer decides (one already switching the data finishes).

import { CloudDownload, FolderOpen, ShieldCheck } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { appApi, backupsApi, cloudApi, isCommandError, type UnlockAnswer } from "../api";
import { CloudBackupPicker, CloudProgress, useCloudState } from "../cloud";
import { formatBytes, formatDateTime } from "../format";
import { useDiscardGuard } from "../frame/discardGuard";
import { Modal } from "../frame/Modal";
import { Alert, Button, TextField, failed, useSay, type Said } from "../kit";
import { giveUp, useHeldChoice } from "./useHeldChoice";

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

export function RestoreDialog({ hasData, cloudId, onCancel, onRestored, onLocked }: RestoreDialogProps) {
  const { t, i18n } = useTranslation();
  const say = useSay();
  const { chosen, hold, spend, open } = useHeldChoice();
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  // A stop was asked of the running restore; its answer is awaited.
  const [stopping, setStopping] = useState(false);
  const stoppingRef = useRef(false);
  const [error, setError] = useState<Said | null>(null);
  // The cloud backup picker shows in place of the first screen.
  const [picking, setPicking] = useState(false);
  // A computer not linked to a cloud account has no cloud backups to offer: say so up front.
  const [cloudStatus] = useCloudState();
  const notLinked = cloudStatus !== null && cloudStatus.activated !== true;
  // The fetch of the cloud backup the dialog was opened with runs.
  const [fetchingCloud, setFetchingCloud] = useState(false);

  // Opened for a cloud backup: fetch it once per id.
  const fetchedId = useRef<string | null>(null);
  useEffect(() => {
    if (!cloudId || fetchedId.current === cloudId) return;
    fetchedId.current = cloudId;
    setError(null);
    setFetchingCloud(true);
    cloudApi.fetch(cloudId).then(
      (answer) => {
        hold(answer);
        if (open.current) setFetchingCloud(false);
      },
      (failure: unknown) => {
        if (!open.current) return;
        setFetchingCloud(false);
        setError(failed(failure));
      },
    );
  }, [cloudId, hold, open]);

  const cancelCloudFetch = () => {
    cloudApi.cancel().catch(() => {});
    onCancel();
  };

  const choose = async () => {
    setError(null);
    setBusy(true);
    try {
      const answer = await backupsApi.choose();
      if (answer) hold(answer);
    } catch (failure) {
      if (open.current) setError(failed(failure));
    } finally {
      if (open.current) setBusy(false);
    }
  };

  const restore = async (event: FormEvent) => {
    event.preventDefault();
    if (!chosen || password === "" || busy) return;
    setBusy(true);
    setError(null);
    let kept: string | null;
    try {
      kept = await backupsApi.restore(chosen.token, password);
    } catch (failure) {
      // Stopped as asked: the dialog goes, giving the choice up.
      if (stoppingRef.current && isCommandError(failure) && failure.code === "cancelled") {
        onCancel();
        return;
      }
      setError(failed(failure));
      setBusy(false);
      return;
    } finally {
      stoppingRef.current = false;
      if (open.current) setStopping(false);
    }
    spend();
    try {
      const result = await appApi.unlock(password);
      onRestored(result, kept);
    } catch (failure) {
      // The data was replaced and is locked; the choice is spent. Opening it is the unlock
      // screen's work now.
      if (onLocked) {
        onLocked();
        return;
      }
      setError(failed(failure));
      setBusy(false);
    }
  };

  // A check is stopped and the dialog closes; a restore is asked to stop and closes the dialog
  // only when it answers that it stopped.
  const stopRunning = () => {
    if (!chosen) {
      giveUp(null);
      onCancel();
      return;
    }
    if (stoppingRef.current) return;
    stoppingRef.current = true;
    setStopping(true);
    giveUp(null);
  };

  // A typed password asks before it is thrown away.
  const { requestClose, prompt } = useDiscardGuard(password !== "", onCancel);
  const close = fetchingCloud ? cancelCloudFetch : busy ? stopRunning : requestClose;
  const summary = chosen?.summary;
  return (
    <Modal onClose={close}>
      <div data-dialog="restore">
        <h2 className="text-xl font-semibold text-brand-900">{t("backup.restoreTitle")}</h2>
        <p className="mt-1 text-sm text-slate-600">
          {picking && !summary ? t("cloud.restoreHint") : t("backup.restoreHint")}
        </p>
        {summary ? (
          <form noValidate className="mt-5 space-y-4" onSubmit={(event) => void restore(event)}>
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
            {hasData ? <Alert kind="info">{t("backup.keptAside")}</Alert> : null}
            <TextField
              name="restore-password"
              type="password"
              autoFocus
              label={t("backup.password")}
              value={password}
              onChange={(event) => setPassword(event.target.value)}
            />
            {error ? <Alert kind="error">{say(error)}</Alert> : null}
            <div className="flex justify-end gap-2">
              <Button variant="secondary" disabled={stopping} onClick={busy ? stopRunning : requestClose}>
                {t("common.cancel")}
              </Button>
              <Button type="submit" disabled={busy || password === ""}>
                {busy ? t("backup.restoring") : t("backup.restore")}
              </Button>
            </div>
          </form>
        ) : fetchingCloud ? (
          <div className="mt-5 space-y-4" data-cloud-fetch="">
            <CloudFetchProgress />
            {error ? <Alert kind="error">{say(error)}</Alert> : null}
            <div className="flex justify-end">
              <Button variant="ghost" onClick={cancelCloudFetch}>
                {t("common.cancel")}
              </Button>
            </div>
          </div>
        ) : picking ? (
          <div className="mt-5">
            <CloudBackupPicker
              onCancel={() => setPicking(false)}
              onChosen={(answer) => {
                setPicking(false);
                hold(answer);
              }}
            />
          </div>
        ) : (
          <div className="mt-5 space-y-4">
            {error ? <Alert kind="error">{say(error)}</Alert> : null}
            {notLinked ? (
              <p id="restore-cloud-not-linked" className="text-sm text-slate-600" data-restore-cloud-not-linked="">
                {t("cloud.notLinked")}
              </p>
            ) : null}
            <div className="flex flex-wrap justify-end gap-2">
              <Button variant="secondary" onClick={busy ? stopRunning : onCancel}>
                {t("common.cancel")}
              </Button>
              <Button
                variant="secondary"
                disabled={busy || notLinked}
                aria-describedby={notLinked ? "restore-cloud-not-linked" : undefined}
                data-action="restore-from-cloud"
                onClick={() => {
                  setError(null);
                  setPicking(true);
                }}
              >
                <CloudDownload className="size-4" aria-hidden="true" />
                {t("cloud.fromCloud")}
              </Button>
              <Button disabled={busy} onClick={() => void choose()}>
                <FolderOpen className="size-4" aria-hidden="true" />
                {busy ? t("backup.verifying") : t("backup.chooseFile")}
              </Button>
            </div>
          </div>
        )}
      </div>
      {prompt}
    </Modal>
  );
}
