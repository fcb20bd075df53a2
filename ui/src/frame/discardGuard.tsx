import { useCallback, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../kit";
import { Modal } from "./Modal";

/**
 * Guards a dialog that holds unsaved input: Escape, the backdrop and the dialog's own cancel
 * button all call `requestClose`, which closes at once when nothing was typed and otherwise
 * asks first. The question is a dialog on top (its own Escape keeps editing); the dialog
 * renders `prompt`. A screen (rather than a dialog) passes its own explanation, `textKey`.
 */
export function useDiscardGuard(
  dirty: boolean,
  onClose: () => void,
  textKey = "common.discardText",
): { requestClose: () => void; prompt: ReactNode } {
  const { t } = useTranslation();
  const [asking, setAsking] = useState(false);
  const requestClose = useCallback(() => {
    if (dirty) setAsking(true);
    else onClose();
  }, [dirty, onClose]);
  const keep = useCallback(() => setAsking(false), []);
  // The question goes with the dialog; and should the dialog stay, it is not asked again over it.
  const discard = useCallback(() => {
    setAsking(false);
    onClose();
  }, [onClose]);
  const prompt = asking ? (
    <Modal onClose={keep}>
      <div data-discard-prompt="">
        <h2 className="text-lg font-semibold text-brand-900">{t("common.discardTitle")}</h2>
        <p className="mt-2 text-slate-700">{t(textKey)}</p>
        <div className="mt-6 flex justify-end gap-3">
          <Button variant="ghost" onClick={keep} autoFocus data-action="keep-editing">
            {t("common.discardKeep")}
          </Button>
          <Button onClick={discard} data-action="discard">
            {t("common.discardConfirm")}
          </Button>
        </div>
      </div>
    </Modal>
  ) : null;
  return { requestClose, prompt };
}
