// The account's cloud backups in the cloud panel: each with its date, computer and size, a
// restore and a delete that asks first; the space used below.

import { useTranslation } from "react-i18next";
import type { CloudBackups } from "../api";
import { formatBytes } from "../format";
import { Button } from "../kit";

export interface CloudBackupListProps {
  list: CloudBackups;
  /** A transfer runs: no restore starts meanwhile. */
  busy: boolean;
  /** The backup whose delete is being confirmed. */
  confirming: string | null;
  when: (time: string) => string;
  onConfirm: (id: string | null) => void;
  onDelete: (id: string) => void;
  onRestore: (id: string) => void;
}

export function CloudBackupList({ list, busy, confirming, when, onConfirm, onDelete, onRestore }: CloudBackupListProps) {
  const { t } = useTranslation();
  return (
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
                  <Button variant="ghost" onClick={() => onConfirm(null)}>
                    {t("common.cancel")}
                  </Button>
                  <Button onClick={() => onDelete(backup.id)}>{t("cloud.delete")}</Button>
                </span>
              ) : (
                <span className="flex items-center gap-2">
                  <Button variant="secondary" disabled={busy} onClick={() => onRestore(backup.id)}>
                    {t("backup.restore")}
                  </Button>
                  <Button variant="ghost" onClick={() => onConfirm(backup.id)}>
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
  );
}
