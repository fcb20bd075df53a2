// The rates editor in a dialog of its own, for where the settings are out of reach (the
// close-session dialog while an archive is open). Closing it with unsaved rows asks first.

import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useDiscardGuard } from "../frame/discardGuard";
import { Modal } from "../frame/Modal";
import { Button } from "../kit";
import { RatesEditor } from "./RatesEditor";

export interface RatesDialogProps {
  /** The dialog is done; what was saved is in the backend. */
  onClose: () => void;
}

export function RatesDialog({ onClose }: RatesDialogProps) {
  const { t } = useTranslation();
  const [unsaved, setUnsaved] = useState(false);
  // Its rows hold their typed values in the register themselves, each with its texts: the guard
  // asks on the dialog's own Cancel.
  const { requestClose, prompt } = useDiscardGuard(unsaved, onClose, undefined, { held: false });
  return (
    <Modal wide="xl" onClose={requestClose}>
      <div data-rates-dialog="">
        <h2 className="mb-4 text-xl font-semibold text-brand-900">{t("rates.title")}</h2>
        <RatesEditor onUnsavedChange={setUnsaved} focusFirstField />
        <div className="mt-6 flex justify-end">
          <Button data-action="close-rates" onClick={requestClose}>
            {t("common.close")}
          </Button>
        </div>
      </div>
      {prompt}
    </Modal>
  );
}
