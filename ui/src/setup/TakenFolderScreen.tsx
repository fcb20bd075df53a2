// The screen of a data folder that was opened on another computer while it was open here: the
// backend stopped writing to it at once (the data locked, every call refused), so that the two
// never write over each other. Nothing here can be done with the folder any more; the window
// is only to be closed.

import { useTranslation } from "react-i18next";
import type { DataFolderHolder } from "../api";
import { Alert, CentredLayout } from "../kit";

export interface TakenFolderScreenProps {
  /** The data folder's path, as the status names it. */
  dataDir: string;
  /** Who holds it now, as the status names it; null when its lock file names nobody. */
  holder: DataFolderHolder | null;
}

export function TakenFolderScreen({ dataDir, holder }: TakenFolderScreenProps) {
  const { t } = useTranslation();
  return (
    <CentredLayout>
      <div data-stage="taken">
        <h1 className="text-2xl font-semibold text-brand-900">{t("takenFolder.title")}</h1>
        <div className="mt-4">
          <Alert kind="error">
            {holder !== null ? t("takenFolder.body", { computer: holder.computer }) : t("takenFolder.bodyNoName")}
          </Alert>
        </div>
        <p className="mt-2 break-all text-sm text-slate-600">{t("heldFolder.folder", { path: dataDir })}</p>
      </div>
    </CentredLayout>
  );
}
