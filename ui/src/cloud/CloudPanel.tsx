// The cloud part of the settings screen's backup section: back up now, cancel, the two
// switches, the sync line (with the changes receiving is stopped at, if any), the last backup,
// and the account's cloud backups. Before this computer is linked to a cloud account (the
// status's `activated`) it says so, and what needs the account is disabled.

import { CloudUpload } from "lucide-react";
import { useTranslation } from "react-i18next";
import { cloudApi } from "../api";
import { codeForFullDisk, codeText } from "../errors/useErrorText";
import { formatDateTime } from "../format";
import { Alert, Button } from "../kit";
import { CloudBackupList } from "./CloudBackupList";
import { CloudProgress } from "./CloudProgress";
import { SyncRefusedNotice } from "./SyncRefusedNotice";
import { cloudWords, syncFailedText } from "./failureWords";
import { useCloudPanel } from "./useCloudPanel";

export interface CloudPanelProps {
  /** Restore the cloud backup of this id (the screen opens the restore dialog). */
  onRestore: (id: string) => void;
}

/**
 * A sentence that ends in a value: a value that ends in a full stop of its own (a Spanish
 * "p. m.") does not get a second one from the sentence.
 */
export function oneFinalStop(text: string): string {
  return text.replace(/\.\.$/, ".");
}

function Switch({
  checked,
  label,
  hint,
  name,
  disabled = false,
  onChange,
}: {
  checked: boolean;
  label: string;
  hint: string;
  name: string;
  disabled?: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <label className={`flex items-start gap-3 ${disabled ? "cursor-not-allowed opacity-60" : "cursor-pointer"}`}>
      <input
        type="checkbox"
        className="mt-1 size-4 accent-brand-700"
        checked={checked}
        name={name}
        disabled={disabled}
        onChange={(event) => onChange(event.target.checked)}
      />
      <span>
        <span className="font-medium text-slate-800">{label}</span>
        <span className="block text-sm text-slate-500">{hint}</span>
      </span>
    </label>
  );
}

export function CloudPanel({ onRestore }: CloudPanelProps) {
  const { t, i18n } = useTranslation();
  const panel = useCloudPanel();
  const { status, linked, busy, list } = panel;

  const cancellable = busy !== null && busy.phase !== "downloading";
  // A stored failure keeps only its code and fixed detail: the figures its text names come from
  // the account's list as it stands now, else the sentence reads without them.
  const figures = list && { used_bytes: list.used_bytes, quota_bytes: list.quota_bytes, max_bytes: list.max_bytes };
  // A backup the full disk stopped says so, as the sync line does: it was never a copy saved on a
  // disk the lawyer chose.
  const failureText = (code: string, detail: string | null | undefined) =>
    codeForFullDisk(code, detail)
      ? t("cloud.reason.diskFull")
      : Object.hasOwn(cloudWords, code)
        ? t(cloudWords[code])
        : codeText(t, i18n, code, figures, detail);
  const when = (time: string) => formatDateTime(time, i18n.language);

  return (
    <div className="space-y-4" data-cloud-panel="">
      <h3 className="font-semibold text-brand-900">{t("cloud.title")}</h3>
      <p className="text-sm text-slate-600">{t("cloud.hint")}</p>
      {status && !linked ? (
        <div data-cloud-not-linked="">
          <Alert kind="info">{t("cloud.notLinked")}</Alert>
        </div>
      ) : null}
      <div className="flex flex-wrap items-center gap-2">
        <Button
          variant="secondary"
          disabled={busy !== null || !linked}
          data-action="cloud-back-up"
          onClick={() => void panel.run(cloudApi.backUpNow)}
        >
          <CloudUpload className="size-4" aria-hidden="true" />
          {t("cloud.backUpNow")}
        </Button>
        {cancellable ? (
          <Button variant="ghost" onClick={() => void panel.run(cloudApi.cancel)}>
            {t("common.cancel")}
          </Button>
        ) : null}
      </div>
      {cancellable ? <CloudProgress state={status} /> : null}
      {status ? (
        <>
          <Switch
            name="cloud-auto"
            checked={status.auto}
            label={t("cloud.auto")}
            hint={t("cloud.autoHint")}
            disabled={!linked}
            onChange={(on) => void panel.run(() => cloudApi.setAuto(on))}
          />
          <Switch
            name="cloud-sync"
            checked={status.sync}
            label={t("cloud.sync")}
            hint={t("cloud.syncHint")}
            disabled={!linked}
            onChange={(on) => void panel.run(() => cloudApi.setSync(on))}
          />
          {status.sync && linked ? (
            <p className="text-sm text-slate-700" data-sync-line="">
              {status.last_sync
                ? oneFinalStop(t("cloud.syncedAt", { when: when(status.last_sync) }))
                : t("cloud.neverSynced")}
              {status.unsent ? ` ${t("cloud.unsentHere")}` : null}
              {status.sync_error && status.sync_error !== status.sync_refused?.code ? (
                <span className="block text-amber-700">
                  {syncFailedText(t, i18n, status.sync_error, status.sync_error_detail, figures)}
                </span>
              ) : null}
            </p>
          ) : null}
          {status.sync && linked && status.sync_refused ? <SyncRefusedNotice refused={status.sync_refused} /> : null}
          {status.last_error && busy === null ? (
            <Alert kind="error">{t("cloud.lastFailed", { reason: failureText(status.last_error, status.last_error_detail) })}</Alert>
          ) : status.last_success ? (
            <p className="text-sm text-slate-700">{t("cloud.last", { when: when(status.last_success) })}</p>
          ) : null}
        </>
      ) : null}
      {panel.error !== null ? <Alert kind="error">{panel.error}</Alert> : null}
      {list !== null ? (
        <CloudBackupList
          list={list}
          busy={busy !== null}
          confirming={panel.confirming}
          when={when}
          onConfirm={panel.setConfirming}
          onDelete={(id) => void panel.remove(id)}
          onRestore={onRestore}
        />
      ) : null}
    </div>
  );
}
