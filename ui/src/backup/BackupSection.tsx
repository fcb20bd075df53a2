// The settings' backup section: a full backup file through the save dialog, and the restore.

import { ArchiveArrowUp, HardDriveDownload } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { backupsApi } from "../api";
import { Alert, Button, type Message, failed, said, useSay } from "../kit";
import type { SettingsContext } from "../settings/sections";
import { RestoreDialog } from "./RestoreDialog";

export function BackupSection({ onRestored, onLocked }: SettingsContext) {
  const { t } = useTranslation();
  const say = useSay();
  const [message, setMessage] = useState<Message | null>(null);
  const [restoreOpen, setRestoreOpen] = useState(false);

  const create = async () => {
    setMessage({ kind: "info", text: said("backup.creating") });
    try {
      const answer = await backupsApi.create();
      setMessage(answer ? { kind: "success", text: said("backup.created", { path: answer.path }) } : null);
    } catch (error) {
      setMessage({ kind: "error", text: failed(error) });
    }
  };

  return (
    <div className="space-y-4">
      <p className="text-sm text-slate-600">{t("backup.hint")}</p>
      <div className="flex flex-wrap gap-2">
        <Button onClick={() => void create()}>
          <HardDriveDownload className="size-4" aria-hidden="true" />
          {t("backup.create")}
        </Button>
        <Button variant="secondary" onClick={() => setRestoreOpen(true)}>
          <ArchiveArrowUp className="size-4" aria-hidden="true" />
          {t("backup.restoreTitle")}
        </Button>
      </div>
      {message ? <Alert kind={message.kind}>{say(message.text)}</Alert> : null}
      {/* The cloud backups join this section with the cloud features. */}
      {restoreOpen ? (
        <RestoreDialog
          hasData
          onCancel={() => setRestoreOpen(false)}
          onRestored={(result, keptPath) => {
            setRestoreOpen(false);
            onRestored(result, keptPath);
          }}
          onLocked={onLocked}
        />
      ) : null}
    </div>
  );
}
