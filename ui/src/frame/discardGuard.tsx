import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../kit";
import { registerLeaveQuestion } from "./closeRegistry";
import { useUnsavedWork } from "./heldWork";
import { Modal } from "./Modal";

/** The discard question: a dialog on top, whose own Escape keeps editing. */
function DiscardQuestion({ textKey, keep, discard }: { textKey: string; keep: () => void; discard: () => void }) {
  const { t } = useTranslation();
  return (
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
  );
}

/**
 * Guards a dialog that holds unsaved input: Escape, the backdrop and the dialog's own cancel
 * button all call `requestClose`, which closes at once when nothing was typed and otherwise
 * asks first. The question is a dialog on top (its own Escape keeps editing); the dialog
 * renders `prompt`. A screen (rather than a dialog) passes its own explanation, `textKey`.
 * While input is typed the dialog holds it in the register of unsaved work, so that every
 * other way out (the window's close, say) asks about it too; a dialog whose own save joins the
 * register instead (`held: false`) is saved by those ways out rather than asked about.
 */
export function useDiscardGuard(
  dirty: boolean,
  onClose: () => void,
  textKey = "common.discardText",
  { held = true }: { held?: boolean } = {},
): { requestClose: () => void; prompt: ReactNode } {
  const [asking, setAsking] = useState(false);
  useUnsavedWork(held && dirty, { text: textKey });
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
  const prompt = asking ? <DiscardQuestion textKey={textKey} keep={keep} discard={discard} /> : null;
  return { requestClose, prompt };
}

/**
 * The frame's one question before a way out loses typed work (the register's question): puts it
 * for the life of the frame and answers what to draw. Keeping on editing leaves everything as
 * it was; discarding goes on with the way out that asked.
 */
export function useLeaveQuestion(): ReactNode {
  const [asked, setAsked] = useState<{ text: string } | null>(null);
  const goOn = useRef<(() => void) | null>(null);
  useEffect(
    () =>
      registerLeaveQuestion((text, go) => {
        goOn.current = go;
        setAsked({ text });
      }),
    [],
  );
  const keep = useCallback(() => {
    goOn.current = null;
    setAsked(null);
  }, []);
  const discard = useCallback(() => {
    const go = goOn.current;
    goOn.current = null;
    setAsked(null);
    go?.();
  }, []);
  return asked ? <DiscardQuestion textKey={asked.text} keep={keep} discard={discard} /> : null;
}

/** The frame's question as a component, for a screen shown without the frame (tests). */
export function LeaveQuestion() {
  return <>{useLeaveQuestion()}</>;
}
