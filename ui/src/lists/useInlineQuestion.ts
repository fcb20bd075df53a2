// The keys of a question asked in place of a row's buttons ("Delete?" with yes and no): it takes
// focus to its "no" when it appears, Escape answers no (and reaches no dialog around it), and
// focus goes back to the button that asked once the question is gone. The caller holds the keys,
// because the button that asks (`ask`) is shown while the question (`InlineQuestion`) is not.

import { useLayoutEffect, useRef, type KeyboardEvent } from "react";

export function useInlineQuestion(asking: boolean, onNo: () => void) {
  const no = useRef<HTMLButtonElement>(null);
  const ask = useRef<HTMLButtonElement>(null);
  const asked = useRef(false);
  // Before the page's focus keeper looks for a new place for the focus that went with the
  // buttons just replaced.
  useLayoutEffect(() => {
    const lost = document.activeElement === null || document.activeElement === document.body;
    if (asking) no.current?.focus();
    else if (asked.current && lost) ask.current?.focus();
    asked.current = asking;
  }, [asking]);
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Escape") return;
    event.stopPropagation();
    onNo();
  };
  return { no, ask, onKeyDown, onNo };
}

export type InlineQuestionKeys = ReturnType<typeof useInlineQuestion>;
