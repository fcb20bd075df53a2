import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button, failed, said, useSay } from "../kit";
import {
  registerLeaveQuestion,
  registerSaveFailedQuestion,
  type FailedSave,
  type GoOnAnyway,
  type TypedText,
} from "./closeRegistry";
import { noTextsShown, useUnsavedWork } from "./heldWork";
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
 * register instead (`held: false`) is saved by those ways out rather than asked about, and an
 * inline editor whose draft is kept above it (`held: false`) is held there by its kept state.
 * `typed` gives what was typed, each text with its place, for a window that can save no more: a
 * dialog that holds its input must say what it is (the question and that list go together).
 * The one rule for Cancel, in dialogs and in inline editors alike.
 */
export function useDiscardGuard(
  dirty: boolean,
  onClose: () => void,
  textKey: string | undefined,
  options: { held?: true; onKeep?: () => void; typed: () => TypedText[] } | { held: false; onKeep?: () => void },
): { requestClose: () => void; prompt: ReactNode } {
  const textKeyOrDefault = textKey ?? "common.discardText";
  const { onKeep } = options;
  const holds = options.held !== false;
  const typed = "typed" in options ? options.typed : noTextsShown;
  const [asking, setAsking] = useState(false);
  useUnsavedWork(holds && dirty, { text: textKeyOrDefault, typed });
  const requestClose = useCallback(() => {
    if (dirty) setAsking(true);
    else onClose();
  }, [dirty, onClose]);
  const keeping = useRef(onKeep);
  keeping.current = onKeep;
  const keep = useCallback(() => {
    setAsking(false);
    keeping.current?.();
  }, []);
  // The question goes with the dialog; and should the dialog stay, it is not asked again over it.
  const discard = useCallback(() => {
    setAsking(false);
    onClose();
  }, [onClose]);
  const prompt = asking ? <DiscardQuestion textKey={textKeyOrDefault} keep={keep} discard={discard} /> : null;
  return { requestClose, prompt };
}

/** Where the caret was in a text field, to be put back. */
interface Caret {
  start: number;
  end: number;
  direction: "forward" | "backward" | "none";
}

/**
 * The Cancel of an editor in place (a note edited in its card, a note on a file), by the one rule
 * above, with the keys of the text it edits: Escape in the text is its Cancel, and goes no
 * further (a dialog around the editor stays). Kept on after the question, focus goes back into
 * the text with the caret where it was, whether the question was asked from the text or by a
 * press on Cancel (a dialog would give focus back to what asked). Spread `text` on the field.
 * Given up, the editor gives focus back to the button that opened it (`opener`, when it has one
 * shown in its place).
 */
export function useInlineCancel(dirty: boolean, onCancel: () => void) {
  const field = useRef<HTMLTextAreaElement>(null);
  const opener = useRef<HTMLButtonElement>(null);
  const caret = useRef<Caret | null>(null);
  const gaveUp = useRef(false);
  const giveUp = useCallback(() => {
    gaveUp.current = true;
    onCancel();
  }, [onCancel]);
  // After the commit that took the editor away (and the question, which had nothing to give focus
  // back to): unless the person has put focus somewhere meanwhile.
  useLayoutEffect(() => {
    if (!gaveUp.current) return;
    gaveUp.current = false;
    const active = document.activeElement;
    if (active === null || active === document.body) opener.current?.focus();
  });
  // Counts the answers "keep editing": each puts focus back once the question has gone, after
  // the question gave it back to what asked.
  const [kept, setKept] = useState(0);
  const guard = useDiscardGuard(dirty, giveUp, "common.discardNoteText", {
    held: false,
    onKeep: () => setKept((count) => count + 1),
  });
  const { requestClose: ask } = guard;
  const requestClose = useCallback(() => {
    const text = field.current;
    caret.current = text
      ? { start: text.selectionStart, end: text.selectionEnd, direction: text.selectionDirection ?? "none" }
      : null;
    ask();
  }, [ask]);
  useLayoutEffect(() => {
    const text = field.current;
    if (kept === 0 || !text) return;
    text.focus();
    const at = caret.current;
    if (at) text.setSelectionRange(at.start, at.end, at.direction);
  }, [kept]);
  const onKeyDown = useCallback(
    (event: KeyboardEvent<HTMLTextAreaElement>) => {
      // An Escape that ends the composing of a character belongs to the input method.
      if (event.key !== "Escape" || event.nativeEvent.isComposing) return;
      event.preventDefault();
      event.stopPropagation();
      requestClose();
    },
    [requestClose],
  );
  return { text: { ref: field, onKeyDown }, opener, requestClose, prompt: guard.prompt };
}

const goOnKeys: Record<GoOnAnyway, string> = {
  leave: "common.saveFailedLeave",
  close: "common.saveFailedClose",
  lock: "common.saveFailedLock",
};

/** The question after a save failed on a way out: what could not be saved and why. */
function SaveFailedQuestion({
  failures,
  goOn,
  keep,
  go,
}: {
  failures: FailedSave[];
  goOn: GoOnAnyway;
  keep: () => void;
  go: () => void;
}) {
  const { t } = useTranslation();
  const say = useSay();
  return (
    <Modal onClose={keep}>
      <div data-save-failed-prompt="">
        <h2 className="text-lg font-semibold text-brand-900">{t("common.saveFailedTitle")}</h2>
        <ul className="mt-2 list-disc space-y-1 pl-5 text-slate-700">
          {failures.map((failure, index) => (
            <li key={index} data-failed-save="">
              {say(said("common.saveFailedItem", { what: failure.what ?? said("common.saveFailedEdits"), why: failed(failure.error) }))}
            </li>
          ))}
        </ul>
        <p className="mt-2 text-slate-700">{t("common.saveFailedText")}</p>
        <div className="mt-6 flex justify-end gap-3">
          <Button variant="ghost" onClick={keep} autoFocus data-action="keep-editing">
            {t("common.discardKeep")}
          </Button>
          <Button onClick={go} data-action="go-on-anyway">
            {t(goOnKeys[goOn])}
          </Button>
        </div>
      </div>
    </Modal>
  );
}

interface Asked {
  /** The discard question's text, or the saves that failed. */
  lost: { text: string } | { failures: FailedSave[]; goOn: GoOnAnyway };
  go: () => void;
  stay: () => void;
}

/**
 * The frame's questions before a way out: the one asked before typed work would be lost, and the
 * one asked after a save failed (the register's questions). Puts them for the life of the frame
 * and answers what to draw. Keeping on editing leaves everything as it was; discarding, or going
 * on anyway, goes on with the way out that asked.
 */
export function useLeaveQuestion(): ReactNode {
  const [asked, setAsked] = useState<Asked | null>(null);
  const answered = useRef(false);
  const put = useCallback((next: Asked) => {
    answered.current = false;
    setAsked(next);
  }, []);
  useEffect(() => {
    const removeLeave = registerLeaveQuestion((text, go) => put({ lost: { text }, go, stay: () => undefined }));
    const removeFailed = registerSaveFailedQuestion((failures, goOn, go, stay) =>
      put({ lost: { failures, goOn }, go, stay }),
    );
    return () => {
      removeLeave();
      removeFailed();
    };
  }, [put]);
  // Each question is answered once: a second press while it goes is not a second answer.
  const answer = useCallback(
    (going: boolean) => {
      if (!asked || answered.current) return;
      answered.current = true;
      setAsked(null);
      if (going) asked.go();
      else asked.stay();
    },
    [asked],
  );
  if (!asked) return null;
  const keep = () => answer(false);
  const go = () => answer(true);
  if ("text" in asked.lost) return <DiscardQuestion textKey={asked.lost.text} keep={keep} discard={go} />;
  return <SaveFailedQuestion failures={asked.lost.failures} goOn={asked.lost.goOn} keep={keep} go={go} />;
}

/** The frame's question as a component, for a screen shown without the frame (tests). */
export function LeaveQuestion() {
  return <>{useLeaveQuestion()}</>;
}
