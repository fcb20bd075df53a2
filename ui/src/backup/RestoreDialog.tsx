// Restoring a backup file: choose it (the backend checks it whole and answers its summary), type
// the password it was made with, restore, and open the restored data with that password.

import { FolderOpen, ShieldCheck } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { appApi, backupsApi, type ChosenBackup } from "../api";
import type { RestoreDialogProps } from "../app/slots/restore";
import { formatBytes, formatDateTime } from "../format";
import { Modal } from "../frame/Modal";
import { Alert, Button, TextField, failed, useSay, type Said } from "../kit";

export function RestoreDialog({ hasData, onCancel, onRestored, onLocked }: RestoreDialogProps) {
  const { t, i18n } = useTranslation();
  const say = useSay();
  const [chosen, setChosen] = useState<ChosenBackup | null>(null);
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<Said | null>(null);
  // A dialog closed while a call runs ignores the call's answer.
  const open = useRef(true);
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);

  const choose = async () => {
    setError(null);
    setBusy(true);
    try {
      const answer = await backupsApi.choose();
      if (open.current && answer) setChosen(answer);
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
      setError(failed(failure));
      setBusy(false);
      return;
    }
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

  const close = busy ? undefined : onCancel;
  const summary = chosen?.summary;
  return (
    <Modal onClose={close}>
      <div data-dialog="restore">
        <h2 className="text-xl font-semibold text-brand-900">{t("backup.restoreTitle")}</h2>
        <p className="mt-1 text-sm text-slate-600">{t("backup.restoreHint")}</p>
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
              <Button variant="secondary" disabled={busy} onClick={onCancel}>
                {t("common.cancel")}
              </Button>
              <Button type="submit" disabled={busy || password === ""}>
                {busy ? t("backup.restoring") : t("backup.restore")}
              </Button>
            </div>
          </form>
        ) : (
          <div className="mt-5 space-y-4">
            {error ? <Alert kind="error">{say(error)}</Alert> : null}
            {/* The cloud backups join this view with the cloud features. */}
            <div className="flex justify-end gap-2">
              <Button variant="secondary" onClick={onCancel}>
                {t("common.cancel")}
              </Button>
              <Button disabled={busy} onClick={() => void choose()}>
                <FolderOpen className="size-4" aria-hidden="true" />
                {busy ? t("backup.verifying") : t("backup.chooseFile")}
              </Button>
            </div>
          </div>
        )}
      </div>
    </Modal>
  );
}
