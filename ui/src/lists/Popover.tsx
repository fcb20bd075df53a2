import { useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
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
}

/** A floating panel placed in the page body beside its anchor; any action outside closes it. */
export function Popover({ anchor, open, onClose, children, width = 256, className = "" }: PopoverProps) {
  const panel = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<PopoverPlacement | null>(null);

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
  return createPortal(
    <div
      ref={panel}
      role="menu"
      style={{ position: "fixed", ...style }}
      className={["z-[60] overflow-y-auto rounded-xl border border-slate-200 bg-white p-2 shadow-lg", className]
        .filter(Boolean)
        .join(" ")}
    >
      {children}
    </div>,
    document.body,
  );
}
