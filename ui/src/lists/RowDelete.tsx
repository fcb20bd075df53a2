// The delete at the end of a list row: a bin button beside the row's other buttons, and once it
// is pressed, in their place, the question with yes and no (Escape answers no).

import type { ReactNode } from "react";
import { BinButton } from "../kit";
import { InlineQuestion } from "./InlineQuestion";
import { useInlineQuestion } from "./useInlineQuestion";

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
  const keys = useInlineQuestion(props.asking, props.onNo);
  if (props.asking) {
    return (
      <InlineQuestion
        keys={keys}
        question={props.question}
        questionClassName={props.questionClassName}
        yesClassName="!border-red-300 !text-red-700"
        yesAction={props.confirmAction}
        onYes={props.onYes}
      />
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
