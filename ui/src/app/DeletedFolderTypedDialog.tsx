// What a close of the window shows once the data folder was deleted while it was open: nothing
// typed can be saved in this run any more, and the window would take it away. Each text typed
// and not saved is listed with where it was typed, to be copied before the window goes, as on the
// screen of a data folder opened elsewhere; then the window closes, or the lawyer keeps working.

import { useTranslation } from "react-i18next";
import type { TypedText } from "../frame/closeRegistry";
import { Modal } from "../frame/Modal";
import { Button } from "../kit";
import { TypedCard } from "../setup/TakenFolderScreen";

export interface DeletedFolderTypedDialogProps {
  /** What was typed and not saved when the close was asked for. */
  typed: readonly TypedText[];
  /** The window closes. */
  onClose: () => void;
  /** The close is given up: everything stays as it was. */
  onKeepWorking: () => void;
}

export function DeletedFolderTypedDialog({ typed, onClose, onKeepWorking }: DeletedFolderTypedDialogProps) {
  const { t } = useTranslation();
  return (
    <Modal wide onClose={onKeepWorking}>
      <div className="space-y-4" data-deleted-folder-typed={typed.length}>
        <h2 className="text-lg font-semibold text-brand-900">{t("takenFolder.deletedTitle")}</h2>
        <p className="text-slate-700">{t("takenFolder.deletedBody")}</p>
        <ul className="max-h-[60vh] space-y-3 overflow-y-auto">
          {typed.map((text, index) => (
            <TypedCard key={index} typed={text} index={index} />
          ))}
        </ul>
        <div className="flex flex-wrap justify-end gap-2">
          <Button variant="ghost" onClick={onKeepWorking} data-action="keep-working">
            {t("close.keepWorking")}
          </Button>
          <Button onClick={onClose} data-action="close-window">
            {t("takenFolder.deletedClose")}
          </Button>
        </div>
      </div>
    </Modal>
  );
}
