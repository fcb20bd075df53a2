// A screen's or dialog's place in the register of unsaved work, for the life of the component.
// What makes a way out ask (`unsaved`) and what a window that can save no more lists (`typed`)
// are given together: a screen cannot hold typed work without saying what it is.

import { createContext, createElement, useContext, useEffect, useRef, type ReactNode } from "react";
import { said, type Said } from "../kit";
import { joinHeldWork, type TypedText, type WayOut } from "./closeRegistry";

export interface HeldWorkOptions {
  /** The message key that says what leaving loses. */
  text?: string;
  /** The ways out the typed work outlives (a draft kept above the screen). */
  keptOver?: readonly WayOut[];
  /**
   * The texts typed and not saved, with their places (see HeldWork.typed); read while unsaved.
   * A form whose typing is a secret (a password, a token) answers `noTextsShown`.
   */
  typed: () => TypedText[];
}

/**
 * What a form of secrets holds as texts to be shown: none. A password or a token typed stays off
 * every screen, also off the one that lists what was typed.
 */
export const noTextsShown = (): TypedText[] => [];

/** Names what was typed as typed for the client `client`. */
export const ofClient =
  (client: string) =>
  (what: Said): Said =>
    said("takenFolder.inClient", { what, client });

/** How the screens inside a place (an open client) name where their texts were typed. */
const TypedPlaceContext = createContext<((what: Said) => Said) | null>(null);

/**
 * Names the place of every text typed inside `children` with `place` (what was typed, of the
 * client open): a dialog opened over a client lists its texts as that client's.
 */
export function TypedPlaceScope({ place, children }: { place: (what: Said) => Said; children: ReactNode }) {
  return createElement(TypedPlaceContext.Provider, { value: place }, children);
}

/**
 * Joins the register while the component is shown, holding typed work while `unsaved` is true:
 * every way out then asks before it goes on (the ways in `keptOver` excepted), and a window
 * that can save no more lists `typed`, each text named with the place it was typed in.
 */
export function useUnsavedWork(unsaved: boolean, { text, keptOver, typed }: HeldWorkOptions): void {
  const now = useRef(unsaved);
  now.current = unsaved;
  const typedNow = useRef(typed);
  typedNow.current = typed;
  const place = useContext(TypedPlaceContext);
  const placeNow = useRef(place);
  placeNow.current = place;
  const kept = keptOver?.join(" ") ?? "";
  useEffect(
    () =>
      joinHeldWork({
        unsaved: () => now.current,
        text,
        keptOver: kept === "" ? undefined : (kept.split(" ") as WayOut[]),
        typed: () => {
          if (!now.current) return [];
          const texts = typedNow.current();
          const named = placeNow.current;
          return named ? texts.map((typed) => ({ ...typed, place: named(typed.place) })) : texts;
        },
      }),
    [text, kept],
  );
}
