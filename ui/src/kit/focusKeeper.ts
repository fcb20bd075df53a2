import { useEffect } from "react";
import { tabStops } from "./Modal";
import { moveFocus } from "./moveFocus";

// The element the keeper last put focus on: a view that takes focus to its own heading once it
// has loaded (useViewFocus) does not count this as a place a person chose.
let placedByKeeper: Element | null = null;

/** Whether focus is where the keeper put it, not where a person or a view did. */
export function focusPlacedByKeeper(): boolean {
  return placedByKeeper !== null && document.activeElement === placedByKeeper;
}

const HEADING = "h1, h2, h3";

function usable(element: Element): element is HTMLElement {
  if (!(element instanceof HTMLElement) || element.closest("[inert],[hidden]")) return false;
  const check = element.checkVisibility;
  return typeof check === "function" ? check.call(element) : true;
}

/**
 * Where focus goes inside `container` when the control that had it went away: a control the
 * view marked with `data-view-focus`, else its first heading (never one inside the text being
 * edited), else its first control.
 */
function focusTarget(container: Element): HTMLElement | null {
  const marked = Array.from(container.querySelectorAll("[data-view-focus]")).find(usable);
  if (marked) return marked;
  const heading = Array.from(container.querySelectorAll(HEADING))
    .filter(usable)
    .find((element) => !element.closest("[contenteditable]"));
  if (heading) {
    if (!heading.hasAttribute("tabindex")) heading.tabIndex = -1;
    return heading;
  }
  return tabStops(container)[0] ?? null;
}

/** Whether the control in `chain[0]` no longer holds focus because it went away or turned off. */
function lost(chain: readonly Element[]): boolean {
  const last = chain[0];
  if (!last) return false;
  const active = document.activeElement;
  const gone = !last.isConnected || last.matches(":disabled") || last.closest("[inert],[hidden]") !== null;
  return gone && (active === null || active === document.body || active === last);
}

/**
 * Keeps keyboard focus on the page's controls under `root`: when the focused control is removed
 * (a view replaced by another, a list row deleted), disabled while busy or hidden, focus goes to
 * the nearest place that is still there (see focusTarget), instead of falling to the page, where
 * the next Tab starts over from the top of the window. A dialog that is shown keeps focus itself.
 */
export function keepFocus(root: HTMLElement): () => void {
  // The last focused element and its ancestors up to the root, nearest first: once the element
  // is detached its ancestors cannot be walked any more.
  let chain: Element[] = [];
  let stopped = false;
  const onFocusIn = (event: FocusEvent) => {
    const target = event.target;
    if (!(target instanceof Element) || !root.contains(target)) return;
    chain = [];
    for (let node: Element | null = target; node && node !== root; node = node.parentElement) chain.push(node);
    chain.push(root);
  };
  const check = () => {
    if (stopped || !lost(chain)) return;
    if (document.querySelector('[role="dialog"]')) return;
    for (const node of chain.slice(1)) {
      if (!node.isConnected || node.closest("[inert],[hidden]")) continue;
      const target = focusTarget(node);
      if (!target) continue;
      moveFocus(target);
      placedByKeeper = target;
      return;
    }
  };
  const observer = new MutationObserver(check);
  observer.observe(root, { childList: true, subtree: true, attributes: true, attributeFilter: ["disabled", "inert", "hidden"] });
  document.addEventListener("focusin", onFocusIn);
  // A control that turns disabled loses focus at the next rendering, with a focusout of its own.
  const onFocusOut = () => setTimeout(check, 0);
  document.addEventListener("focusout", onFocusOut);
  return () => {
    stopped = true;
    observer.disconnect();
    document.removeEventListener("focusin", onFocusIn);
    document.removeEventListener("focusout", onFocusOut);
  };
}

/** Keeps focus on the page's controls for as long as the component is shown (see keepFocus). */
export function useFocusKeeper() {
  useEffect(() => keepFocus(document.body), []);
}
