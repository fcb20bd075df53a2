// Typed work that outlives the screen it was typed on. The open archive's tabs come and go as the
// lawyer moves between them; a note begun, a note or annotation being edited, the details form
// typed into: these are held here, above the tab, so that the tab comes back as it was left.
// The drafts belong to one scope (one open client): a new scope starts empty, and the drafts go
// with the screen that holds the scope. A screen outside any scope keeps nothing beyond its life.

import { createContext, useCallback, useContext, useRef, useState, type ReactNode } from "react";

type Drafts = Map<string, unknown>;

const KeptDraftsContext = createContext<Drafts | null>(null);

/** Keeps the drafts of the screens inside `children` for as long as `scope` stays the same. */
export function KeptDraftsScope({ scope, children }: { scope: string; children: ReactNode }) {
  const held = useRef<{ scope: string; drafts: Drafts } | null>(null);
  if (held.current === null || held.current.scope !== scope) held.current = { scope, drafts: new Map() };
  return <KeptDraftsContext.Provider value={held.current.drafts}>{children}</KeptDraftsContext.Provider>;
}

/**
 * A state that is kept under `key` in the nearest scope: a screen shown again with the same key
 * starts from what was set last, not from `initial`. `set` changes the value and keeps it;
 * `forget` changes it and keeps nothing, for a draft saved or given up.
 */
export function useKeptState<T>(
  key: string,
  initial: T | (() => T),
): [T, (next: T) => void, (next: T) => void] {
  const drafts = useContext(KeptDraftsContext);
  const [value, setValue] = useState<T>(() => {
    if (drafts?.has(key)) return drafts.get(key) as T;
    return typeof initial === "function" ? (initial as () => T)() : initial;
  });
  const set = useCallback(
    (next: T) => {
      drafts?.set(key, next);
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
