// The note under the top bar that says why a button of the bar cannot act: its key of the
// message tables, kept until the bar's buttons can act again or for a few seconds.

import { useCallback, useEffect, useState } from "react";

/** How long a note stays up: long enough to be read, short enough not to linger over the screen. */
const shownFor = 8000;

export function useBarNote(locked: boolean) {
  // The count tells a repeated press from the last one, so that it is said again.
  const [note, setNote] = useState<{ key: string; count: number } | null>(null);
  useEffect(() => {
    if (!locked) setNote(null);
  }, [locked]);
  useEffect(() => {
    if (!note) return;
    const timer = window.setTimeout(() => setNote(null), shownFor);
    return () => window.clearTimeout(timer);
  }, [note]);
  const tell = useCallback((key: string) => setNote((last) => ({ key, count: (last?.count ?? 0) + 1 })), []);
  return { note, tell };
}
