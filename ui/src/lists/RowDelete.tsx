// The delete at the end of a list row: a bin button beside the row's other buttons, and once it
// is pressed, in their place, the question with yes and no (Escape answers no).

import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { BinButton, Button } from "../kit";
import { useInlineQuestion } from "./inlineQuestion";

export interface RowDeleteProps {
  /** True while the question is shown. */
  asking: boolean;
  question: string;
  questionClassName?: string;
  /** The bin button's name for a screen reader and its tooltip. */
  label: string;
  /** The `data-action` of the bin button and of the yes. */
  action?: string;
  confirmAction?: string;
  onAsk: () => void;
  onYes: () => void;
  onNo: () => void;
  /** The row's other buttons, shown before the bin while no question is asked. */
  children?: ReactNode;
}

export function RowDelete(props: RowDeleteProps) {
  const { t } = useTranslation();
  const keys = useInlineQuestion(props.asking, props.onNo);
  if (props.asking) {
    return (
      <>
        <span className={props.questionClassName}>{props.question}</span>
        <Button
          variant="secondary"
          className="!border-red-300 !text-red-700"
          onClick={props.onYes}
          onKeyDown={keys.onKeyDown}
          data-action={props.confirmAction}
        >
          {t("notes.yes")}
        </Button>
        <Button ref={keys.no} variant="ghost" onClick={props.onNo} onKeyDown={keys.onKeyDown}>
          {t("notes.no")}
        </Button>
      </>
    );
  }
  return (
    <>
      {props.children}
      <BinButton
        ref={keys.ask}
        className="!px-2 text-red-600"
        label={props.label}
        onClick={props.onAsk}
        data-action={props.action}
      />
    </>
  );
}
