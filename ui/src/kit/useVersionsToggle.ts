// The earlier versions of a stored item (a note, a note on a file, a quote): read when asked,
// shown until asked again.

import { useState } from "react";

/**
 * `versions` is null while hidden; `toggle` reads them with `load` and shows them, or hides them
 * when shown. A failed read leaves them hidden and goes to `onFailure` when given.
 */
export function useVersionsToggle<T>(load: () => Promise<T[]>, onFailure?: (failure: unknown) => void) {
  const [versions, setVersions] = useState<T[] | null>(null);
  const toggle = async () => {
    if (versions !== null) {
      setVersions(null);
      return;
    }
    try {
      setVersions(await load());
    } catch (failure) {
      onFailure?.(failure);
    }
  };
  return { versions, toggle, hide: () => setVersions(null) };
}
