// Typed work that outlives the screen it was typed on. The open archive's tabs come and go as the
// lawyer moves between them; a note begun, a note or annotation being edited, the details form
// typed into: these are held here, above the tab, so that the tab comes back as it was left.
// The drafts belong to one scope (one open client): a new scope starts empty, and the drafts go
// with the screen that holds the scope, which can ask first whether any holds unsaved work. A
// screen outside any scope keeps nothing beyond its life.

import { createContext, useCallback, useContext, useRef, useState, type ReactNode } from "react";
import type { Said } from "../kit";
import type { TypedText } from "./closeRegistry";
import { TypedPlaceScope } from "./heldWork";

interface Kept {
  value: unknown;
  /** The value holds typed work that is not saved. */
  unsaved: boolean;
  /** The texts the value holds, with what each is (see useKeptState's `typed`). */
  typed?: () => TypedText[];
}

/** The drafts of one scope, by key. */
export type KeptDrafts = Map<string, Kept>;

const KeptDraftsContext = createContext<KeptDrafts | null>(null);

/** The drafts of `scope`: the same while the scope stays, a new empty set for another. */
export function useKeptDrafts(scope: string): KeptDrafts {
  const held = useRef<{ scope: string; drafts: KeptDrafts } | null>(null);
  if (held.current === null || held.current.scope !== scope) held.current = { scope, drafts: new Map() };
  return held.current.drafts;
}

/** True when a draft of the scope holds typed work that is not saved. */
export function holdsUnsaved(drafts: KeptDrafts): boolean {
  return [...drafts.values()].some((kept) => kept.unsaved);
}

/**
 * The texts typed and not saved that the drafts of the scope hold; `place` names each where it
 * was typed, from what the draft says it is (a new note, say) and what the scope knows (the client).
 * A draft whose leaving asks nothing may still hold a text worth carrying over (a billing
 * description left for the next close): each draft's `typed` says what of it is not saved.
 */
export function typedIn(drafts: KeptDrafts, place: (what: Said) => Said = (what) => what): TypedText[] {
  return [...drafts.values()]
    .flatMap((kept) => kept.typed?.() ?? [])
    .map((typed) => ({ ...typed, place: place(typed.place) }));
}

/**
 * Keeps the drafts of the screens inside `children` in `drafts`; where the scope is a place (an
 * open client), `place` names there every text typed inside it that the register lists.
 */
export function KeptDraftsScope({
  drafts,
  place,
  children,
}: {
  drafts: KeptDrafts;
  place?: (what: Said) => Said;
  children: ReactNode;
}) {
  const kept = <KeptDraftsContext.Provider value={drafts}>{children}</KeptDraftsContext.Provider>;
  return place ? <TypedPlaceScope place={place}>{kept}</TypedPlaceScope> : kept;
}

const nothingUnsaved = () => false;

/**
 * A state that is kept under `key` in the nearest scope: a screen shown again with the same key
 * starts from what was set last, not from `initial`. `set` changes the value and keeps it;
 * `forget` changes it and keeps nothing, for a draft saved or given up. `unsaved` tells whether
 * a value holds typed work not saved yet (by default none does: a place on the screen, say);
 * `typed` gives the texts a value holds that are not saved (none for a value as stored), each
 * with what it is, for a screen that shows them once nothing more can be saved.
 */
export function useKeptState<T>(key: string, initial: T | (() => T)): [T, (next: T) => void, (next: T) => void];
/** A draft that holds typed work says what it holds: `typed` goes with `unsaved`. */
export function useKeptState<T>(
  key: string,
  initial: T | (() => T),
  unsaved: ((value: T) => boolean) | undefined,
  typed: (value: T) => TypedText[],
): [T, (next: T) => void, (next: T) => void];
export function useKeptState<T>(
  key: string,
  initial: T | (() => T),
  unsaved: (value: T) => boolean = nothingUnsaved,
  typed?: (value: T) => TypedText[],
): [T, (next: T) => void, (next: T) => void] {
  const drafts = useContext(KeptDraftsContext);
  const [value, setValue] = useState<T>(() => {
    const kept = drafts?.get(key);
    if (kept) return kept.value as T;
    return typeof initial === "function" ? (initial as () => T)() : initial;
  });
  const judge = useRef(unsaved);
  judge.current = unsaved;
  const describe = useRef(typed);
  describe.current = typed;
  const set = useCallback(
    (next: T) => {
      const texts = describe.current;
      drafts?.set(key, { value: next, unsaved: judge.current(next), typed: texts && (() => texts(next)) });
      setValue(next);
    },
    [drafts, key],
  );
  const forget = useCallback(
    (next: T) => {
      drafts?.delete(key);
      setValue(next);
    },
    [drafts, key],
  );
  return [value, set, forget];
}
