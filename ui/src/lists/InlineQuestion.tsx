// The question asked in place of a row's buttons: its words when the row has room for them, then
// yes and no. Its keys come from the caller's `useInlineQuestion`: focus starts on the no, Escape
// on either answer is a no, and a no is the same whether pressed or keyed.

import { useTranslation } from "react-i18next";
import { Button } from "../kit";
import type { InlineQuestionKeys } from "./useInlineQuestion";

export interface InlineQuestionProps {
  keys: InlineQuestionKeys;
  /** The words before the answers ("Delete this note?"); none where the row is too narrow. */
  question?: string;
  questionClassName?: string;
  /** The size of both answers. */
  buttonClassName?: string;
  /** Added to the yes only: the colour of what it destroys. */
  yesClassName?: string;
  /** The `data-action` of the yes and of the no. */
  yesAction?: string;
  noAction?: string;
  onYes: () => void;
}

export function InlineQuestion({
  keys,
  question,
  questionClassName,
  buttonClassName = "",
  yesClassName = "",
  yesAction,
  noAction,
  onYes,
}: InlineQuestionProps) {
  const { t } = useTranslation();
  return (
    <>
      {question !== undefined ? <span className={questionClassName}>{question}</span> : null}
      <Button
        variant="secondary"
        className={`${buttonClassName} ${yesClassName}`.trim()}
        data-action={yesAction}
        onClick={onYes}
        onKeyDown={keys.onKeyDown}
      >
        {t("notes.yes")}
      </Button>
      <Button
        ref={keys.no}
        variant="ghost"
        className={buttonClassName}
        data-action={noAction}
        onClick={keys.onNo}
        onKeyDown={keys.onKeyDown}
      >
        {t("notes.no")}
      </Button>
    </>
  );
}
