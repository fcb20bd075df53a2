// The cloud step of the restore dialog: the account's cloud backups, and the fetch of the one
// chosen, which is checked whole before the dialog goes on.

import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { cloudApi, type ChosenBackup, type CloudBackup } from "../api";
import { useErrorText } from "../errors/useErrorText";
import { formatBytes, formatDateTime } from "../format";
import { Alert, Button, useLoad } from "../kit";
import { CloudProgress } from "./CloudProgress";
import { cloudWords } from "./failureWords";
import { useCloudState } from "./useCloudState";

export interface CloudBackupPickerProps {
  onChosen: (chosen: ChosenBackup) => void;
  onCancel: () => void;
}

export function CloudBackupPicker({ onChosen, onCancel }: CloudBackupPickerProps) {
  const { t, i18n } = useTranslation();
  const errorText = useErrorText();
  const [status] = useCloudState();
  const [backups, setBackups] = useState<CloudBackup[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [fetching, setFetching] = useState(false);
  const live = useRef(true);

  // Whether the step is still shown when a fetch it started ends.
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  useLoad(
    () => cloudApi.list(),
    (answer) => setBackups(answer.backups),
    (failure) => setError(errorText(failure, cloudWords)),
    [],
  );

  const pick = async (id: string) => {
    setError(null);
    setFetching(true);
    try {
      const chosen = await cloudApi.fetch(id);
      if (!live.current) return;
      setFetching(false);
      onChosen(chosen);
    } catch (failure) {
      if (!live.current) return;
      setFetching(false);
      setError(errorText(failure, cloudWords));
    }
  };

  let body;
  if (fetching) {
    body = (
      <div className="space-y-2">
        <CloudProgress state={status} />
        <p className="text-sm text-slate-600">{t("cloud.verifyAfter")}</p>
      </div>
    );
  } else if (backups === null) {
    body = error === null ? <p className="text-sm text-slate-500">{t("cloud.loading")}</p> : null;
  } else if (backups.length === 0) {
    body = <Alert kind="info">{t("cloud.none")}</Alert>;
  } else {
    body = (
      <ul className="max-h-72 divide-y divide-slate-100 overflow-y-auto rounded-lg border border-slate-200">
        {backups.map((backup) => (
          <li key={backup.id} className="flex items-center justify-between gap-2 px-3 py-2 text-sm" data-cloud-pick={backup.id}>
            <span>
              <strong>{formatDateTime(backup.created_at, i18n.language)}</strong>
              {" · "}
              {backup.device_name}
              {" · "}
              {formatBytes(backup.size_bytes)}
            </span>
            <Button variant="secondary" onClick={() => void pick(backup.id)}>
              {t("cloud.pick")}
            </Button>
          </li>
        ))}
      </ul>
    );
  }

  return (
    <div className="space-y-3" data-cloud-picker="">
      {body}
      {error !== null ? <Alert kind="error">{error}</Alert> : null}
      <div className="flex justify-end">
        <Button
          variant="ghost"
          onClick={() => {
            if (fetching) cloudApi.cancel().catch(() => {});
            else onCancel();
          }}
        >
          {t("common.cancel")}
        </Button>
      </div>
    </div>
  );
}
