import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { giveFocusBack, noteOpener, openerNow } from "./dialogOpener";
import { moveFocus } from "./moveFocus";

// Every shown dialog's backdrop. The one last in document order is drawn on top (dialogs share
// one z-index, and a dialog opened from inside another is its descendant), and only that one
// answers Escape and holds the keyboard, so one key press never closes a stack of dialogs at once.
const shown = new Set<HTMLElement>();
// The page's own overflow style while a dialog holds it still.
let pageOverflow = "";
// The elements made inert around the topmost dialog (never those that were inert already).
const inerted = new Set<Element>();

function isTopmost(element: HTMLElement): boolean {
  for (const other of shown) {
    if (other !== element && element.compareDocumentPosition(other) & Node.DOCUMENT_POSITION_FOLLOWING) {
      return false;
    }
  }
  return true;
}

function topmost(): HTMLElement | null {
  for (const element of shown) if (isTopmost(element)) return element;
  return null;
}

/**
 * Makes everything but the topmost dialog inert (and marks the panels it covers): each sibling of the dialog and of each of its
 * ancestors up to the body. A dialog opened from inside another leaves the outer one's other
 * content inert too. With no dialog shown the page is given back as it was.
 */
function applyInert() {
  for (const element of inerted) element.removeAttribute("inert");
  inerted.clear();
  const top = topmost();
  // A dialog opened from inside another lies inside the lower one's scrolling panel, whose
  // scroll bar would be drawn over it: a covered panel shows none while it is covered (and
  // keeps where it was scrolled to).
  for (const element of shown) element.firstElementChild?.toggleAttribute("data-covered", element !== top);
  let node: Element | null = top;
  while (node && node !== document.body && node.parentElement) {
    for (const sibling of Array.from(node.parentElement.children)) {
      if (sibling === node || sibling.hasAttribute("inert")) continue;
      if (sibling instanceof HTMLScriptElement || sibling instanceof HTMLStyleElement) continue;
      sibling.setAttribute("inert", "");
      inerted.add(sibling);
    }
    node = node.parentElement;
  }
}

const FOCUSABLE = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type=hidden])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[contenteditable=true]",
  "[tabindex]",
].join(",");

const FIELD = [
  "input:not([disabled]):not([type=hidden]):not([type=checkbox]):not([type=radio]):not([type=button]):not([type=submit]):not([type=file])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[contenteditable=true]",
].join(",");

function shownOnScreen(element: Element): boolean {
  if (element.closest("[hidden],[inert]")) return false;
  const check = (element as HTMLElement).checkVisibility;
  return typeof check === "function" ? check.call(element) : true;
}

/** The controls Tab reaches inside `root`, in order (tabindex order is not used by the interface). */
export function tabStops(root: Element): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (element) => element.tabIndex >= 0 && shownOnScreen(element),
  );
}

/**
 * Where focus goes when a dialog opens: an element marked `data-autofocus`, else the first field
 * to type in, else the first control, else the panel itself.
 */
export function initialFocus(panel: HTMLElement): HTMLElement {
  const marked = panel.querySelector<HTMLElement>("[data-autofocus]");
  if (marked && shownOnScreen(marked)) return marked;
  const field = Array.from(panel.querySelectorAll<HTMLElement>(FIELD)).find(
    (element) => element.tabIndex >= 0 && shownOnScreen(element),
  );
  return field ?? tabStops(panel)[0] ?? panel;
}

export interface ModalProps {
  children?: ReactNode;
  /** Asked to close the dialog; without it Escape and the backdrop do nothing. */
  onClose?: () => void;
  /** Panel width: narrow (absent or false), wide (true), extra wide ("xl") or the window's ("full"). */
  wide?: boolean | "xl" | "full";
  /** The id of the element that names the dialog; by default its first heading. */
  labelledBy?: string;
  /** Where focus goes when the dialog's own work took away what opened it (a bar it emptied). */
  focusInstead?: () => HTMLElement | null;
}

let headingSerial = 0;

/**
 * The frame of every dialog: a dimmed backdrop over the window and a centred white panel, named
 * by its heading. While it is the topmost dialog the rest of the page is inert and Tab cycles
 * inside it; it takes focus when it opens (see `initialFocus`) and gives it back to what opened
 * it when it closes (see `giveFocusBack`).
 */
export function Modal({ children, onClose, wide, labelledBy, focusInstead }: ModalProps) {
  const backdrop = useRef<HTMLDivElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  // Read while rendering, before a field inside takes focus with autoFocus (see dialogOpener).
  // Held weakly: the opener often belongs to a view that goes away with the dialog, and a strong
  // reference outliving the close would keep that whole view in memory.
  const [opener] = useState(openerNow);
  const [headingId, setHeadingId] = useState<string | undefined>(labelledBy);
  const instead = useRef(focusInstead);
  instead.current = focusInstead;

  useLayoutEffect(() => {
    const element = backdrop.current;
    const box = panel.current;
    if (!element || !box) return;
    shown.add(element);
    noteOpener(box, opener);
    // The page behind a dialog stays where it is: it scrolls again when the last dialog goes.
    if (shown.size === 1) {
      pageOverflow = document.documentElement.style.overflow;
      document.documentElement.style.overflow = "hidden";
    }
    applyInert();
    if (!box.contains(document.activeElement)) moveFocus(initialFocus(box));
    return () => {
      const hadFocus = box.contains(document.activeElement) || document.activeElement === document.body;
      shown.delete(element);
      if (shown.size === 0) document.documentElement.style.overflow = pageOverflow;
      applyInert();
      // The page behind stayed still while the dialog was up: focus goes back without a scroll.
      if (hadFocus) {
        const isShown = (other: Element) => other.parentElement !== null && shown.has(other.parentElement);
        giveFocusBack(opener, isShown, () => instead.current?.() ?? null);
      }
    };
  }, [opener]);

  // The name: the given id, else the first heading's (given an id when it has none).
  useLayoutEffect(() => {
    if (labelledBy) {
      if (headingId !== labelledBy) setHeadingId(labelledBy);
      return;
    }
    const heading = panel.current?.querySelector("h1, h2, h3, h4, h5, h6");
    if (!heading) return;
    if (!heading.id) heading.id = `dialog-heading-${++headingSerial}`;
    if (heading.id !== headingId) setHeadingId(heading.id);
  });

  // A control that goes away while it has focus (a chosen option, a closed section) would leave
  // focus on the page behind: bring it back into the dialog.
  useEffect(() => {
    const element = backdrop.current;
    const box = panel.current;
    if (!element || !box || typeof MutationObserver === "undefined") return;
    const observer = new MutationObserver(() => {
      const active = document.activeElement;
      if ((active === null || active === document.body) && isTopmost(element)) moveFocus(initialFocus(box));
    });
    observer.observe(box, { childList: true, subtree: true });
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const element = backdrop.current;
      const box = panel.current;
      if (!element || !box || !isTopmost(element)) return;
      if (event.key === "Escape") {
        onClose?.();
      } else if (event.key === "Tab") {
        const stops = tabStops(box);
        if (stops.length === 0) {
          event.preventDefault();
          box.focus();
          return;
        }
        const first = stops[0];
        const last = stops[stops.length - 1];
        const active = document.activeElement;
        if (!(active instanceof HTMLElement) || !box.contains(active)) {
          event.preventDefault();
          (event.shiftKey ? last : first).focus();
        } else if (event.shiftKey && (active === first || active === box)) {
          event.preventDefault();
          last.focus();
        } else if (!event.shiftKey && active === last) {
          event.preventDefault();
          first.focus();
        }
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  const width = wide === "full" ? "max-w-7xl" : wide === "xl" ? "max-w-5xl" : wide ? "max-w-3xl" : "max-w-lg";
  return (
    <div
      ref={backdrop}
      className="fixed inset-0 z-50 flex items-center justify-center bg-slate-900/40 p-4"
      onMouseDown={(event) => {
        if (onClose && event.target === event.currentTarget) onClose();
      }}
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby={headingId}
        tabIndex={-1}
        className={`w-full ${width} max-h-[92vh] overflow-y-auto rounded-2xl bg-white p-6 shadow-xl outline-none data-covered:overflow-y-hidden`}
      >
        {children}
      </div>
    </div>
  );
}
