import { useCallback, useEffect, useRef, useState } from "react";

/**
 * The keys (rows, sections) that hold typed but unsaved work, and the function that marks one
 * as unsaved or saved. The set keeps its identity while nothing changes.
 */
export function useUnsavedKeys(): [ReadonlySet<string>, (key: string, unsaved: boolean) => void] {
  const [keys, setKeys] = useState<ReadonlySet<string>>(new Set());
  const mark = useCallback((key: string, unsaved: boolean) => {
    setKeys((current) => {
      if (current.has(key) === unsaved) return current;
      const next = new Set(current);
      if (unsaved) next.add(key);
      else next.delete(key);
      return next;
    });
  }, []);
  return [keys, mark];
}

/** Tells `onUnsavedChange` each time `unsaved` changes (the latest callback is the one called). */
export function useTellUnsaved(unsaved: boolean, onUnsavedChange: ((unsaved: boolean) => void) | undefined) {
  const tell = useRef(onUnsavedChange);
  tell.current = onUnsavedChange;
  useEffect(() => {
    tell.current?.(unsaved);
  }, [unsaved]);
  return tell;
}
