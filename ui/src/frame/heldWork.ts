// A screen's or dialog's place in the register of unsaved work, for the life of the component.

import { useEffect, useRef } from "react";
import { joinHeldWork, type TypedText, type WayOut } from "./closeRegistry";

export interface HeldWorkOptions {
  /** The message key that says what leaving loses. */
  text?: string;
  /** The ways out the typed work outlives (a draft kept above the screen). */
  keptOver?: readonly WayOut[];
  /** The texts typed and not saved, with their places (see HeldWork.typed); read while unsaved. */
  typed?: () => TypedText[];
}

/**
 * Joins the register while the component is shown, holding typed work while `unsaved` is true:
 * every way out then asks before it goes on (the ways in `keptOver` excepted).
 */
export function useUnsavedWork(unsaved: boolean, { text, keptOver, typed }: HeldWorkOptions = {}): void {
  const now = useRef(unsaved);
  now.current = unsaved;
  const typedNow = useRef(typed);
  typedNow.current = typed;
  const kept = keptOver?.join(" ") ?? "";
  useEffect(
    () =>
      joinHeldWork({
        unsaved: () => now.current,
        text,
        keptOver: kept === "" ? undefined : (kept.split(" ") as WayOut[]),
        typed: () => (now.current ? (typedNow.current?.() ?? []) : []),
      }),
    [text, kept],
  );
}
