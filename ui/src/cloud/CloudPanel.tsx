// The cloud part of the settings screen's backup section: back up now, cancel, the two
// switches, the sync line (with the changes receiving is stopped at, if any), the last backup,
// and the account's cloud backups. Before this computer is linked to a cloud account (the
// status's `activated`) it says so, and what needs the account is disabled.

import { CloudUpload } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { cloudApi, type CloudBackups, type CloudStatus } from "../api";
import { codeText, useErrorText } from "../errors/useErrorText";
import { formatBytes, formatDateTime } from "../format";
import { Alert, Button } from "../kit";
import { CloudProgress } from "./CloudProgress";
import { SyncRefusedNotice } from "./SyncRefusedNotice";
import { useCloudState } from "./useCloudState";

export interface CloudPanelProps {
  /** Restore the cloud backup of this id (the screen opens the restore dialog). */
  onRestore: (id: string) => void;
}

function isCloudStatus(value: unknown): value is CloudStatus {
  return typeof value === "object" && value !== null && "activated" in value;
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
  const errorText = useErrorText();
  const [status, setStatus] = useCloudState();
  const [list, setList] = useState<CloudBackups | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);

  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const loadList = useCallback(async () => {
    try {
      const answer = await cloudApi.list();
      if (!live.current) return;
      setList(answer);
      setError(null);
    } catch (failure) {
      if (live.current) setError(errorText(failure));
    }
  }, [errorText]);

  // Without a linked account there is no list to ask for.
  const linked = status?.activated === true;
  useEffect(() => {
    if (linked) void loadList();
    else setList(null);
  }, [linked, loadList]);

  // A transfer that ends may have changed the list.
  const wasBusy = useRef(false);
  const busy = status?.busy ?? null;
  useEffect(() => {
    const now = busy !== null;
    if (wasBusy.current && !now && linked) void loadList();
    wasBusy.current = now;
  }, [busy, linked, loadList]);

  const run = async (call: () => Promise<unknown>): Promise<boolean> => {
    setError(null);
    try {
      const answer = await call();
      if (live.current && isCloudStatus(answer)) setStatus(answer);
      return true;
    } catch (failure) {
      if (live.current) setError(errorText(failure));
      return false;
    }
  };

  const cancellable = busy !== null && busy.phase !== "downloading";
  // A stored failure keeps only its code: the figures its text names come from the account's
  // list as it stands now, else the sentence reads without them.
  const failureText = (code: string) =>
    codeText(t, i18n, code, list && { used_bytes: list.used_bytes, quota_bytes: list.quota_bytes, max_bytes: list.max_bytes });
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
          onClick={() => void run(cloudApi.backUpNow)}
        >
          <CloudUpload className="size-4" aria-hidden="true" />
          {t("cloud.backUpNow")}
        </Button>
        {cancellable ? (
          <Button variant="ghost" onClick={() => void run(cloudApi.cancel)}>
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
            onChange={(on) => void run(() => cloudApi.setAuto(on))}
          />
          <Switch
            name="cloud-sync"
            checked={status.sync}
            label={t("cloud.sync")}
            hint={t("cloud.syncHint")}
            disabled={!linked}
            onChange={(on) => void run(() => cloudApi.setSync(on))}
          />
          {status.sync && linked ? (
            <p className="text-sm text-slate-700" data-sync-line="">
              {status.last_sync
                ? oneFinalStop(t("cloud.syncedAt", { when: when(status.last_sync) }))
                : t("cloud.neverSynced")}
              {status.unsent ? ` ${t("cloud.unsentHere")}` : null}
              {status.sync_error && status.sync_error !== status.sync_refused?.code ? (
                <span className="block text-amber-700">
                  {t("cloud.syncFailed", { reason: failureText(status.sync_error) })}
                </span>
              ) : null}
            </p>
          ) : null}
          {status.sync && linked && status.sync_refused ? <SyncRefusedNotice refused={status.sync_refused} /> : null}
          {status.last_error && busy === null ? (
            <Alert kind="error">{t("cloud.lastFailed", { reason: failureText(status.last_error) })}</Alert>
          ) : status.last_success ? (
            <p className="text-sm text-slate-700">{t("cloud.last", { when: when(status.last_success) })}</p>
          ) : null}
        </>
      ) : null}
      {error !== null ? <Alert kind="error">{error}</Alert> : null}
      {list !== null ? (
        <div className="space-y-2">
          <h4 className="font-medium text-slate-800">{t("cloud.listTitle")}</h4>
          {list.backups.length === 0 ? (
            <p className="text-sm text-slate-500">{t("cloud.none")}</p>
          ) : (
            <ul className="divide-y divide-slate-100 rounded-lg border border-slate-200">
              {list.backups.map((backup) => (
                <li
                  key={backup.id}
                  className="flex flex-wrap items-center justify-between gap-2 px-3 py-2 text-sm"
                  data-cloud-backup={backup.id}
                >
                  <span>
                    <strong>{when(backup.created_at)}</strong>
                    {" · "}
                    {backup.this_device ? t("cloud.thisComputer") : backup.device_name}
                    {" · "}
                    {formatBytes(backup.size_bytes)}
                  </span>
                  {confirming === backup.id ? (
                    <span className="flex items-center gap-2">
                      <span className="text-amber-700">{t("cloud.deleteConfirm")}</span>
                      <Button variant="ghost" onClick={() => setConfirming(null)}>
                        {t("common.cancel")}
                      </Button>
                      <Button
                        onClick={() =>
                          void (async () => {
                            if (await run(() => cloudApi.remove(backup.id))) {
                              setConfirming(null);
                              await loadList();
                            }
                          })()
                        }
                      >
                        {t("cloud.delete")}
                      </Button>
                    </span>
                  ) : (
                    <span className="flex items-center gap-2">
                      <Button variant="secondary" disabled={busy !== null} onClick={() => onRestore(backup.id)}>
                        {t("backup.restore")}
                      </Button>
                      <Button variant="ghost" onClick={() => setConfirming(backup.id)}>
                        {t("cloud.delete")}
                      </Button>
                    </span>
                  )}
                </li>
              ))}
            </ul>
          )}
          <p className="text-xs text-slate-500">
            {t("cloud.space", {
              used: formatBytes(list.used_bytes),
              quota: formatBytes(list.quota_bytes),
              keep: list.keep,
            })}
          </p>
        </div>
      ) : null}
    </div>
  );
}
