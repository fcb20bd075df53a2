import { useEffect, useRef, type ReactNode } from "react";

// Every shown dialog's backdrop. The one last in document order is drawn on top (dialogs share
// one z-index, and a dialog opened from inside another is its descendant), and only that one
// answers Escape, so one key press never closes a stack of dialogs at once.
const shown = new Set<HTMLElement>();
// The page's own overflow style while a dialog holds it still.
let pageOverflow = "";

function isTopmost(element: HTMLElement): boolean {
  for (const other of shown) {
    if (other !== element && element.compareDocumentPosition(other) & Node.DOCUMENT_POSITION_FOLLOWING) {
      return false;
    }
  }
  return true;
}

export interface ModalProps {
  children?: ReactNode;
  /** Asked to close the dialog; without it Escape and the backdrop do nothing. */
  onClose?: () => void;
  /** Panel width: narrow (absent or false), wide (true) or extra wide ("xl"). */
  wide?: boolean | "xl";
}

/** The frame of every dialog: a dimmed backdrop over the window and a centred white panel. */
export function Modal({ children, onClose, wide }: ModalProps) {
  const backdrop = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const element = backdrop.current;
    if (!element) return;
    shown.add(element);
    // The page behind a dialog stays where it is: it scrolls again when the last dialog goes.
    if (shown.size === 1) {
      pageOverflow = document.documentElement.style.overflow;
      document.documentElement.style.overflow = "hidden";
    }
    return () => {
      shown.delete(element);
      if (shown.size === 0) document.documentElement.style.overflow = pageOverflow;
    };
  }, []);

  useEffect(() => {
    if (!onClose) return;
    const onKey = (event: KeyboardEvent) => {
      const element = backdrop.current;
      if (event.key === "Escape" && element && isTopmost(element)) onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  const width = wide === "xl" ? "max-w-5xl" : wide ? "max-w-3xl" : "max-w-lg";
  return (
    <div
      ref={backdrop}
      className="fixed inset-0 z-50 flex items-center justify-center bg-slate-900/40 p-4"
      onMouseDown={(event) => {
        if (onClose && event.target === event.currentTarget) onClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        className={`w-full ${width} max-h-[92vh] overflow-y-auto rounded-2xl bg-white p-6 shadow-xl`}
      >
        {children}
      </div>
    </div>
  );
}
