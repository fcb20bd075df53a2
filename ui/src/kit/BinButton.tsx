// The bin: the button that asks to delete what it stands beside. It only asks; the caller shows
// the question, and hands it the question's `ask` ref so that focus comes back to the bin when
// the question goes. Its label names it for a screen reader and in its tooltip, or, where the
// row has room for words, is written beside the icon (`labelShown`).

import { Trash2 } from "lucide-react";
import { Button, type ButtonProps } from "./Button";

export interface BinButtonProps extends Omit<ButtonProps, "variant" | "children" | "title" | "aria-label"> {
  label: string;
  labelShown?: boolean;
}

export function BinButton({ label, labelShown = false, ...rest }: BinButtonProps) {
  if (labelShown) {
    return (
      <Button variant="ghost" {...rest}>
        <Trash2 className="size-3.5" aria-hidden="true" />
        {label}
      </Button>
    );
  }
  return (
    <Button variant="ghost" title={label} aria-label={label} {...rest}>
      <Trash2 className="size-4" aria-hidden="true" />
    </Button>
  );
}
