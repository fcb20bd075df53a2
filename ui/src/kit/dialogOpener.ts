// What opened a dialog, and how focus goes back to it when the dialog closes. The opener is the
// control the person pressed to open it, which is not always the one that had focus: a toolbar
// button keeps focus in the text it acts on, and a part that loads first may have let focus go
// elsewhere meanwhile. A dialog that opens by itself goes back to where focus was.
//
// When the dialog closes, focus goes back to the opener; an opener inside a dialog that closed
// with it leads to that dialog's opener; an opener drawn anew while the dialog was shown (a list
// read again after a save) is found again by its marks (its data attributes), at once or as soon
// as it is drawn, unless the person acts first.

import { moveFocus } from "./moveFocus";

// The control the person pressed last, with the mouse or with Enter or Space; none once the person
// typed or moved on with another key.
let pressed: WeakRef<Element> | null = null;

const CONTROL = "a[href], button, input, select, textarea, summary, [contenteditable=true], [tabindex]";

function onPointer(event: Event) {
  const control = event.target instanceof Element ? event.target.closest(CONTROL) : null;
  pressed = control ? new WeakRef(control) : null;
}

function onKey(event: KeyboardEvent) {
  if (event.key === "Shift" || event.key === "Control" || event.key === "Alt" || event.key === "Meta") return;
  const active = document.activeElement;
  pressed = (event.key === "Enter" || event.key === " ") && active && active !== document.body ? new WeakRef(active) : null;
}

// Listened to from the start: the press that opens the first dialog counts too.
if (typeof document !== "undefined") {
  document.addEventListener("mousedown", onPointer, true);
  document.addEventListener("keydown", onKey, true);
}

/**
 * Forgets the last press: the person acted without pressing a control (files dropped on the
 * window from outside), so a dialog that this opens goes back to where focus is, not to a control
 * pressed before focus moved on.
 */
export function forgetPress(): void {
  pressed = null;
}

/** Forgets the last press (tests only). */
export const forgetPressForTests = forgetPress;

/** What a dialog gives focus back to: the element, and the marks that find it again when drawn anew. */
export interface Opener {
  element: WeakRef<Element>;
  marks: string | null;
}

/** A value as it stands between the quotes of an attribute selector. */
const quoted = (value: string) => value.replace(/["\\]/g, "\\$&").replace(/\n/g, "\\a ");

/** The selector of an element's own marks (its data attributes), or its tag when it has none. */
function ownMarks(element: Element): string {
  const marks = Array.from(element.attributes)
    .filter((attribute) => attribute.name.startsWith("data-") && attribute.name !== "data-autofocus")
    .map((attribute) => `[${attribute.name}="${quoted(attribute.value)}"]`);
  return element.localName + marks.join("");
}

/**
 * A selector that finds `element` alone in the page by marks: its own, else with those of the
 * nearest marked element around it; null when there is none.
 */
function marksOf(element: Element): string | null {
  const own = ownMarks(element);
  const unique = (selector: string) => document.querySelectorAll(selector).length === 1;
  if (own !== element.localName && unique(own)) return own;
  for (let around = element.parentElement; around && around !== document.body; around = around.parentElement) {
    const marks = ownMarks(around);
    if (marks === around.localName) continue;
    const selector = `${marks} ${own}`;
    if (unique(selector)) return selector;
  }
  return null;
}

/** The opener of a dialog shown now: the control just pressed, else the element with focus. */
export function openerNow(): Opener | null {
  if (typeof document === "undefined") return null;
  const press = pressed?.deref();
  const element = press?.isConnected ? press : document.activeElement;
  if (!element || element === document.body) return null;
  return { element: new WeakRef(element), marks: marksOf(element) };
}

// The openers of the dialogs shown or closed, by panel: an opener inside a dialog that closed
// leads on to that dialog's own opener.
const openers = new WeakMap<Element, Opener | null>();

/** Notes the opener of the dialog whose panel is `panel`. */
export function noteOpener(panel: Element, opener: Opener | null): void {
  openers.set(panel, opener);
}

function usable(element: Element | undefined): element is HTMLElement {
  if (!(element instanceof HTMLElement) || !element.isConnected || element.closest("[inert],[hidden]")) return false;
  const check = element.checkVisibility;
  return typeof check === "function" ? check.call(element) : true;
}

// The one wait for an opener to be drawn again; a newer close replaces it.
let stopWaiting: (() => void) | null = null;

/**
 * Until the person presses or types, or another dialog opens: when `placed` (the opener focus
 * went back to, if any) is taken away, focus goes to the element with `marks` as soon as it is
 * drawn again inside the nearest of `around` (the opener's ancestors) still shown; once none is,
 * the page it was on is gone and the wait ends.
 */
function followMarks(marks: string, placed: HTMLElement | null, around: readonly Element[]) {
  const found = () => {
    if (document.querySelector('[role="dialog"]')) return true;
    if (placed !== null && usable(placed)) return false;
    const scope = around.find((element) => element.isConnected);
    if (!scope) return true;
    const again = scope.querySelector(marks) ?? undefined;
    if (!usable(again)) return false;
    moveFocus(again, { preventScroll: true });
    return true;
  };
  const observer = new MutationObserver(() => {
    if (found()) stop();
  });
  const stop = () => {
    observer.disconnect();
    document.removeEventListener("mousedown", stop, true);
    document.removeEventListener("keydown", stop, true);
    if (stopWaiting === stop) stopWaiting = null;
  };
  stopWaiting = stop;
  observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["hidden", "inert", "disabled"] });
  document.addEventListener("mousedown", stop, true);
  document.addEventListener("keydown", stop, true);
}

/** The ancestors of `element` below the body, nearest first (also of one taken off the page). */
function ancestors(element: Element | undefined): Element[] {
  const chain: Element[] = [];
  for (let node = element?.parentElement ?? null; node && node !== document.body; node = node.parentElement) chain.push(node);
  return chain;
}

/**
 * Gives focus back to `opener` once its dialog closed (the dialogs still shown are `isShown`'s):
 * through the openers of dialogs that closed with it, and to the opener drawn anew. An opener the
 * dialog's own work took away for good gives way to `instead`, where the dialog says focus goes.
 */
export function giveFocusBack(
  opener: Opener | null,
  isShown: (panel: Element) => boolean,
  instead?: () => HTMLElement | null,
): void {
  stopWaiting?.();
  let current = opener;
  // Each dialog is passed once: a loop of openers ends.
  const passed = new Set<Element>();
  let placed: HTMLElement | null = null;
  while (current) {
    const element = current.element.deref();
    const panel = element?.closest('[role="dialog"]');
    if (panel && !isShown(panel)) {
      // The opener's own dialog closed with this one: its opener is where focus goes.
      if (passed.has(panel)) break;
      passed.add(panel);
      current = openers.get(panel) ?? null;
      continue;
    }
    if (usable(element)) {
      moveFocus(element, { preventScroll: true });
      placed = element;
    }
    break;
  }
  // Gone, covered by a dialog still shown, or about to be drawn anew (a list read again after
  // the close): found again by its marks, now or once drawn.
  const marks = current?.marks ?? null;
  const around = ancestors(current?.element.deref());
  if (placed === null && marks !== null) {
    const again = around.find((element) => element.isConnected)?.querySelector(marks) ?? undefined;
    if (usable(again)) {
      moveFocus(again, { preventScroll: true });
      placed = again;
    }
  }
  if (placed === null) {
    const other = instead?.() ?? undefined;
    if (usable(other)) {
      moveFocus(other, { preventScroll: true });
      placed = other;
    }
  }
  if (marks !== null) followMarks(marks, placed, around);
}
