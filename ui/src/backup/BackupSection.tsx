// The settings' backup section: a full backup file through the save dialog, and the restore.

import { ArchiveArrowUp, HardDriveDownload } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { backupsApi, type UnlockAnswer } from "../api";
import { Alert, Button, type Message, failed, said, useSay } from "../kit";
import { CloudPanel } from "../cloud";
import { RestoreDialog } from "./RestoreDialog";

/** What the settings screen hands the backup section. */
export interface BackupSectionProps {
  /** A backup was restored: the answer of the unlock that followed, and the kept folder. */
  onRestored: (result: UnlockAnswer, keptPath: string | null) => void;
  /** A restore replaced the data but could not open it: the data is locked. */
  onLocked?: () => void;
}

export function BackupSection({ onRestored, onLocked }: BackupSectionProps) {
  const { t } = useTranslation();
  const say = useSay();
  const [message, setMessage] = useState<Message | null>(null);
  const [restoreOpen, setRestoreOpen] = useState(false);
  // The cloud backup to restore, chosen in the cloud panel.
  const [cloudId, setCloudId] = useState<string | undefined>(undefined);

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
      <div className="border-t border-slate-200 pt-5">
        <CloudPanel
          onRestore={(id) => {
            setCloudId(id);
            setRestoreOpen(true);
          }}
        />
      </div>
      {restoreOpen ? (
        <RestoreDialog
          key={cloudId ?? "file"}
          hasData
          cloudId={cloudId}
          onCancel={() => {
            setRestoreOpen(false);
            setCloudId(undefined);
          }}
          onRestored={(result, keptPath) => {
            setRestoreOpen(false);
            setCloudId(undefined);
            onRestored(result, keptPath);
          }}
          onLocked={onLocked}
        />
      ) : null}
    </div>
  );
}
