// A work area (an open document, a file viewer, an opinion) wants the window's height: while one
// is shown, the screen around it (the open archive) draws its header on one line. The area says
// so by calling `useWorkArea()`; outside such a screen the call does nothing.

import { createContext, useCallback, useContext, useEffect, useState, type ReactNode } from "react";

type Count = (delta: 1 | -1) => void;

const WorkAreaContext = createContext<Count | null>(null);

/** Counts the work areas shown inside `children`; `children` is a function of whether any is. */
export function WorkAreaHost({ children }: { children: (workAreaShown: boolean) => ReactNode }) {
  const [shown, setShown] = useState(0);
  const count = useCallback<Count>((delta) => setShown((n) => Math.max(0, n + delta)), []);
  return <WorkAreaContext.Provider value={count}>{children(shown > 0)}</WorkAreaContext.Provider>;
}

/** Marks the calling component as a work area for as long as it is shown. */
export function useWorkArea(): void {
  const count = useContext(WorkAreaContext);
  useEffect(() => {
    if (!count) return;
    count(1);
    return () => count(-1);
  }, [count]);
}

/**
 * Sticky bars sit under the top bar: its height, kept in the CSS variable `--topbar-h`, follows
 * the bar as the window or the language changes it.
 */
export const stickyBelowTopBar = "sticky top-[var(--topbar-h,4rem)] z-30";
