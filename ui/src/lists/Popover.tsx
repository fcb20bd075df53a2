import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type ReactNode,
  type RefObject,
} from "react";
import { createPortal } from "react-dom";

export interface PopoverPlacement {
  left: number;
  top?: number;
  bottom?: number;
  maxHeight: number;
}

const GAP = 4;
const MARGIN = 8;

/**
 * Where a panel of the given width goes beside its anchor: right edges aligned and kept inside
 * the window; downwards when there is room for the content (or at least 240 px) or more room
 * than above, else upwards.
 */
export function placePopover(
  anchor: { top: number; bottom: number; right: number },
  width: number,
  contentHeight: number,
  viewport: { width: number; height: number },
): PopoverPlacement {
  const below = viewport.height - anchor.bottom - GAP - MARGIN;
  const above = anchor.top - GAP - MARGIN;
  const left = Math.max(MARGIN, Math.min(anchor.right - width, viewport.width - width - MARGIN));
  if (below >= Math.min(contentHeight, 240) || below >= above) {
    return { left, top: anchor.bottom + GAP, maxHeight: below };
  }
  return { left, bottom: viewport.height - anchor.top + GAP, maxHeight: above };
}

export interface PopoverProps {
  anchor: RefObject<HTMLElement | null>;
  open: boolean;
  onClose: () => void;
  children?: ReactNode;
  width?: number;
  className?: string;
  /**
   * A menu opened by its anchor button: focus goes to the first item when it opens, the arrow
   * keys, Home and End move among the items, and Escape, Tab or choosing an item close it with
   * focus back on the button. `menu` is the menu's name. Without it the panel is a plain one.
   */
  menu?: { id: string; label: string };
}

const ITEM = '[role="menuitem"]:not([disabled])';

/** A floating panel placed in the page body beside its anchor; any action outside closes it. */
export function Popover({ anchor, open, onClose, children, width = 256, className = "", menu }: PopoverProps) {
  const panel = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<PopoverPlacement | null>(null);
  const isMenu = menu !== undefined;

  // A menu takes focus to its first item once it is placed (placed off the window, focusing it
  // would scroll the page, which closes it).
  useEffect(() => {
    if (!isMenu || !open || !place) return;
    const box = panel.current;
    if (box && !box.contains(document.activeElement)) box.querySelector<HTMLElement>(ITEM)?.focus({ preventScroll: true });
  }, [isMenu, open, place]);

  // The panel sits at the end of the page: a menu or panel that closes with focus inside (a box
  // ticked in it, then Escape, a scroll or a resize) gives it back to its button. Left to fall
  // with the panel, focus would go to the page, or to the view's heading, which scrolls the view
  // away from the control the person was using.
  useLayoutEffect(() => {
    if (!open) return;
    const box = panel.current;
    return () => {
      if (box && (box.contains(document.activeElement) || document.activeElement === document.body)) {
        anchor.current?.focus({ preventScroll: true });
      }
    };
  }, [open, anchor]);

  const onMenuKey = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    const items = Array.from(panel.current?.querySelectorAll<HTMLElement>(ITEM) ?? []);
    if (items.length === 0) return;
    const at = items.indexOf(document.activeElement as HTMLElement);
    const go = (index: number) => {
      event.preventDefault();
      items[(index + items.length) % items.length].focus({ preventScroll: true });
    };
    if (event.key === "ArrowDown") go(at + 1);
    else if (event.key === "ArrowUp") go(at < 0 ? -1 : at - 1);
    else if (event.key === "Home") go(0);
    else if (event.key === "End") go(-1);
    else if (event.key === "Tab") {
      event.preventDefault();
      onClose();
    }
  };

  useLayoutEffect(() => {
    const element = anchor.current;
    if (!open || !element) {
      setPlace(null);
      return;
    }
    const rect = element.getBoundingClientRect();
    const content = panel.current?.scrollHeight || 320;
    setPlace(placePopover(rect, width, content, { width: window.innerWidth, height: window.innerHeight }));
  }, [open, width, anchor]);

  useEffect(() => {
    if (!open) return;
    const inside = (target: EventTarget | null, element: HTMLElement | null | undefined) =>
      !!element && target instanceof Node && element.contains(target);
    const onMouseDown = (event: MouseEvent) => {
      if (!inside(event.target, panel.current) && !inside(event.target, anchor.current)) onClose();
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    const onScroll = (event: Event) => {
      if (!inside(event.target, panel.current)) onClose();
    };
    const onResize = () => onClose();
    window.addEventListener("mousedown", onMouseDown);
    window.addEventListener("keydown", onKeyDown);
    window.addEventListener("scroll", onScroll, true);
    window.addEventListener("resize", onResize);
    return () => {
      window.removeEventListener("mousedown", onMouseDown);
      window.removeEventListener("keydown", onKeyDown);
      window.removeEventListener("scroll", onScroll, true);
      window.removeEventListener("resize", onResize);
    };
  }, [open, onClose, anchor]);

  if (!open) return null;
  const style = place
    ? { width, left: place.left, top: place.top, bottom: place.bottom, maxHeight: place.maxHeight }
    : { width, left: -9999 };
  // Out of its anchor's boxes (which may clip it), but inside the same landmark or dialog: a
  // panel loose in the body is content outside every landmark, where a screen reader's
  // landmark navigation never finds it, and it would be left out of a dialog's focus trap.
  const host = anchor.current?.closest('main, [role="dialog"]') ?? document.body;
  return createPortal(
    <div
      ref={panel}
      id={menu?.id}
      role={isMenu ? "menu" : undefined}
      aria-label={menu?.label}
      onKeyDown={isMenu ? onMenuKey : undefined}
      // An item chosen hands focus to the button first: a dialog it opens gives focus back there.
      onClickCapture={
        isMenu
          ? (event) => {
              if (event.target instanceof Element && event.target.closest(ITEM)) anchor.current?.focus({ preventScroll: true });
            }
          : undefined
      }
      style={{ position: "fixed", ...style }}
      className={["z-[60] overflow-y-auto rounded-xl border border-slate-200 bg-white p-2 shadow-lg", className]
        .filter(Boolean)
        .join(" ")}
    >
      {children}
    </div>,
    host,
  );
}
