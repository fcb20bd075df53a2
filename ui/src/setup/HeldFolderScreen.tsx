// The screen of a data folder that another Pendrel holds (another window, pendrel-headless):
// nothing of the folder is open here until that one lets it go. "Try again" asks for the
// folder again and, once it is free, the start goes on as usual.

import { RefreshCw } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Alert, Button, CentredLayout } from "../kit";

export interface HeldFolderScreenProps {
  /** The data folder's path, as the status names it. */
  dataDir: string;
  /** Asks for the folder again; the frame then shows the next stage, or this screen again. */
  onTryAgain: () => Promise<void>;
}

export function HeldFolderScreen({ dataDir, onTryAgain }: HeldFolderScreenProps) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const [stillHeld, setStillHeld] = useState(false);

  const tryAgain = async () => {
    if (busy) return;
    setBusy(true);
    setStillHeld(false);
    try {
      await onTryAgain();
    } finally {
      // Still here: the folder is still held (a free one shows the next stage instead).
      setBusy(false);
      setStillHeld(true);
    }
  };

  return (
    <CentredLayout>
      <div data-stage="held">
        <h1 className="text-2xl font-semibold text-brand-900">{t("heldFolder.title")}</h1>
        <p className="mt-2 text-slate-700">{t("heldFolder.explain")}</p>
        <p className="mt-2 break-all text-sm text-slate-600">{t("heldFolder.folder", { path: dataDir })}</p>
        {stillHeld ? (
          <div className="mt-4">
            <Alert kind="info">{t("heldFolder.stillHeld")}</Alert>
          </div>
        ) : null}
        <Button big className="mt-6 w-full" autoFocus busy={busy} onClick={() => void tryAgain()}>
          <RefreshCw className="size-4" aria-hidden="true" />
          {t("common.retry")}
        </Button>
      </div>
    </CentredLayout>
  );
}
