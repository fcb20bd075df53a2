import { useEffect, type RefObject } from "react";
import { focusPlacedByKeeper } from "./focusKeeper";

/** How long a view that is still loading may take to show its heading before focus stops waiting. */
const HEADING_WAIT_MS = 5000;

/**
 * Moves focus to the first element matching `selector` inside `root` (a heading by default),
 * made focusable by script only; answers whether there was one.
 */
export function focusHeading(root: HTMLElement, selector = "h1"): boolean {
  const heading = root.querySelector<HTMLElement>(selector);
  if (!heading) return false;
  if (!heading.hasAttribute("tabindex")) heading.tabIndex = -1;
  heading.focus({ preventScroll: true });
  return true;
}

/** Whether focus rests somewhere a person put it: a control inside `root`, or a dialog. */
function focusIsPlaced(root: HTMLElement): boolean {
  const active = document.activeElement;
  if (!active || active === document.body || focusPlacedByKeeper()) return false;
  if (active.closest('[role="dialog"]')) return true;
  return root.contains(active);
}

/**
 * When `key` changes (and when it is first given), a keyboard or screen-reader user is taken to
 * the new view: focus goes to its heading (`selector`), waiting for it while the view loads,
 * unless the view already put focus on one of its own controls or a dialog holds it. A null key
 * does nothing.
 */
export function useViewFocus(root: RefObject<HTMLElement | null>, key: string | null, selector = "h1") {
  useEffect(() => {
    const element = root.current;
    if (key === null || !element) return;
    if (focusIsPlaced(element)) return;
    if (focusHeading(element, selector)) return;
    // Still loading: wait for the heading, but never take focus back from where a person put it.
    const observer = new MutationObserver(() => {
      if (focusIsPlaced(element) || focusHeading(element, selector)) stop();
    });
    const timer = setTimeout(() => stop(), HEADING_WAIT_MS);
    const stop = () => {
      observer.disconnect();
      clearTimeout(timer);
    };
    observer.observe(element, { childList: true, subtree: true });
    return stop;
  }, [root, key, selector]);
}
