// A screen's or dialog's place in the register of unsaved work, for the life of the component.

import { useEffect, useRef } from "react";
import { joinHeldWork, type WayOut } from "./closeRegistry";

export interface HeldWorkOptions {
  /** The message key that says what leaving loses. */
  text?: string;
  /** The ways out the typed work outlives (a draft kept above the screen). */
  keptOver?: readonly WayOut[];
}

/**
 * Joins the register while the component is shown, holding typed work while `unsaved` is true:
 * every way out then asks before it goes on (the ways in `keptOver` excepted).
 */
export function useUnsavedWork(unsaved: boolean, { text, keptOver }: HeldWorkOptions = {}): void {
  const now = useRef(unsaved);
  now.current = unsaved;
  const kept = keptOver?.join(" ") ?? "";
  useEffect(
    () =>
      joinHeldWork({
        unsaved: () => now.current,
        text,
        keptOver: kept === "" ? undefined : (kept.split(" ") as WayOut[]),
      }),
    [text, kept],
  );
}
